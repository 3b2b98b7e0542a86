#pragma once

#include "BenchMain.h"
#include "FieldEdits.h"
#include "ProgramOnDesktop.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <sys/stat.h>

inline qint64 steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace desktop_e2e {

// The end-to-end tests' desktop (the real program signed in, its peers, the Qt field in
// front), run by a bench instead of a test.
class DictationDesktop : public ProgramOnDesktop {
public:
    void TestBody() override { }
    using ProgramOnDesktop::Launch;
    using ProgramOnDesktop::clipboardIsTheTargets;
    using ProgramOnDesktop::htmlClipboardIsTheTargets;
    using ProgramOnDesktop::environment;
    using ProgramOnDesktop::hudGone;
    using ProgramOnDesktop::keyboard;
    using ProgramOnDesktop::noteShownTexts;
    using ProgramOnDesktop::peerRequests;
    using ProgramOnDesktop::program;
    using ProgramOnDesktop::recording;
    using ProgramOnDesktop::session;
    using ProgramOnDesktop::speech;
    using ProgramOnDesktop::speechFile;
    using ProgramOnDesktop::startRecording;
    using ProgramOnDesktop::target;

    bool start(const Launch& how)
    {
        SetUp();
        QObject::connect(&speech, &LoopbackHttpServer::requestReceived, [this] { heardAt = steadyMicroseconds(); });
        QObject::connect(&model, &LoopbackHttpServer::requestReceived, [this] { polishAskedAt = steadyMicroseconds(); });
        if (!HasFatalFailure())
            launch(how);
        return !HasFatalFailure();
    }
    void stop() { TearDown(); }

    // One dictation up to its stop tap: the start tap, speech played into the microphone a
    // moment into the recording, as a user's comes, then the stop tap. Returns when the stop
    // tap was pressed (steady clock, µs); none when no recording started or no speech played.
    std::optional<qint64> dictateUntilTheStopTap()
    {
        startRecording();
        return speakUntilTheStopTap();
    }

    // Into the recording running: speech a moment into it, then the stop tap. Returns when
    // the stop tap was pressed (steady clock, µs); none when no speech played.
    std::optional<qint64> speakUntilTheStopTap()
    {
        pump(std::chrono::milliseconds(500));
        if (HasFatalFailure()
            || runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile}, environment) != 0)
            return std::nullopt;
        const qint64 stoppedAt = steadyMicroseconds();
        keyboard->tap(rightControl);
        return stoppedAt;
    }

    // What keeps the desktop from rest after a dictation, with what the program shows;
    // empty once the HUD is gone and the clipboard is the application's again.
    std::string unsettled()
    {
        if (!hudGone()) {
            noteShownTexts();
            return "the HUD stayed" + peerRequests();
        }
        if (htmlClipboard ? !htmlClipboardIsTheTargets() : !clipboardIsTheTargets())
            return "the application's clipboard did not come back";
        return {};
    }

    // The field's next change after `since` (steady clock, µs): when and the text.
    std::optional<std::pair<qint64, QString>> nextEdit(qint64 since, std::chrono::milliseconds deadline)
    {
        std::optional<std::pair<qint64, QString>> found;
        serveUntil([&] {
            output += target.readAllStandardOutput();
            found = takeEdit(output, since);
            return found.has_value();
        }, deadline);
        return found;
    }

    // Waits in the event loop, so the peers answer each request the moment it arrives;
    // waitUntil's polling would add up to a millisecond per network event.
    static bool serveUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
    {
        const QDeadlineTimer until(deadline);
        while (!condition()) {
            if (until.hasExpired())
                return condition();
            QEventLoop loop;
            QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    QByteArray output;
    // The field's application holds the --html-clipboard one.
    bool htmlClipboard = false;
    // When the peers last received a whole request (steady clock, µs).
    qint64 heardAt = 0;
    qint64 polishAskedAt = 0;
};

// The main of these benches: the desktop is the bench's own, our side offscreen, every
// file private.
inline int runDictationBenches(int argc, char** argv)
{
    ::umask(077);
    return runWidgetBenchmarks(argc, argv);
}

} // namespace desktop_e2e
