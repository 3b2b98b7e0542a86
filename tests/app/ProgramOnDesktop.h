#pragma once

#include "hotkeys/XvfbKeyboard.h"
#include "platform/linux/x11/XcbConnection.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/x11/X11SelectionReader.h"
#include "support/EndToEndDesktop.h"
#include "support/LoopbackHttpServer.h"
#include "support/PulseAudioTestServer.h"
#include "support/WaitUntil.h"
#include "support/FocusedFieldChild.h"
#include "support/X11TestSession.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <gtest/gtest.h>

#include <xcb/xtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <cstring>
#include <iostream>
#include <functional>

namespace desktop_e2e {

using namespace std::chrono_literals;

// The AT-SPI reads, tools and peers shared with the Wayland dictation test.
using namespace EndToEnd;

constexpr xcb_keycode_t rightControl = 105, escape = 9, space = 65;

// What the speech peer hears and the model makes of it: the repeated word sends a
// transcript to the model.
const QString spoken = QStringLiteral("请把 zorblax zorblax 文件发给我");
const QString polished = QStringLiteral("请把 zorblax 文件发给我。");
const QString spokenSecond = QStringLiteral("明天 quxbar quxbar 下午开会");
const QString polishedSecond = QStringLiteral("明天 quxbar 下午开会。");

inline QByteArray chunk(const QString& content)
{
    const QJsonObject choice {{"delta", QJsonObject {{"content", content}}}};
    return QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact);
}

// Processes events (the peers live on this thread) for `span`.
inline void pump(std::chrono::milliseconds span)
{
    waitUntil([] { return false; }, span);
}

// The 32-bit items of a window property; empty when it is missing.
inline QList<quint32> windowProperty(XcbConnection& x, xcb_window_t window, const char* name, xcb_atom_t type)
{
    const auto atom = x.reply<xcb_intern_atom_reply_t>(xcb_intern_atom(x.get(), 0, std::strlen(name), name).sequence);
    if (!atom)
        return {};
    const auto reply = x.reply<xcb_get_property_reply_t>(xcb_get_property(x.get(), 0, window, atom->atom, type, 0, 1024).sequence);
    if (!reply || reply->format != 32)
        return {};
    const auto* items = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    return QList<quint32>(items, items + xcb_get_property_value_length(reply.get()) / 4);
}

// The largest window the window manager manages for process `pid`; 0 when none.
inline xcb_window_t largestWindowOf(XcbConnection& x, qint64 pid)
{
    xcb_window_t largest = 0;
    qint64 largestArea = 0;
    for (const quint32 window : windowProperty(x, x.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
        if (windowProperty(x, window, "_NET_WM_PID", XCB_ATOM_CARDINAL).value(0) != quint32(pid))
            continue;
        const auto geometry = x.reply<xcb_get_geometry_reply_t>(xcb_get_geometry(x.get(), window).sequence);
        const qint64 area = geometry ? qint64(geometry->width) * geometry->height : 0;
        if (area > largestArea) {
            largest = window;
            largestArea = area;
        }
    }
    return largest;
}

// Asks the window manager, as a pager does, to activate the largest window of `pid`, and
// waits until it is the active window. The request is repeated now and then: one sent while
// the window manager is busy with another window of the program may come to nothing.
inline bool activateWindowOf(const QByteArray& display, qint64 pid)
{
    XcbConnection x(display);
    const xcb_window_t window = largestWindowOf(x, pid);
    const auto atom = x.reply<xcb_intern_atom_reply_t>(xcb_intern_atom(x.get(), 0, 18, "_NET_ACTIVE_WINDOW").sequence);
    if (!window || !atom) {
        qWarning() << "no window to activate for process" << pid;
        return false;
    }
    const auto active = [&] { return windowProperty(x, x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW).value(0); };
    for (int attempt = 0; attempt < 10; ++attempt) {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom->atom;
        message.data.data32[0] = 2; // from a pager: no focus-stealing rule applies
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        x.sync();
        if (waitUntil([&] { return active() == window; }, std::chrono::seconds(3)))
            return true;
    }
    qWarning() << "window" << window << "of process" << pid << "never became active; active:" << active();
    return false;
}

// A private desktop (X display, buses, sound server) with the real program signed in to
// the stand-in, speech and model peers on loopback, and the application dictated into
// started last, its field focused.
class ProgramOnDesktop : public ::testing::Test {
protected:
    struct Launch {
        // The application dictated into, and what it prints first once its field has the focus.
        QString targetProgram = QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD);
        QByteArray targetReady = "ready 1";
        QStringList targetArguments {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--clipboard")};
        // The program's store before it starts; empty: none.
        QByteArray storeFile;
        // User defaults written before it starts.
        QMap<QString, QString> defaults;
        // The first-run guide finished earlier, so it does not open at launch.
        bool guideFinished = true;
        // Variables of the program's environment, set last.
        QMap<QString, QString> variables;
        // Whether the sound server offers an input (its null sink's monitor).
        bool microphoneInput = true;
        // Diagnostic logging switched on once signed in; ORVANE_E2E_DIAGNOSTIC_LOG=1 sets it for
        // every run (to find what a flaky case did). A failed case then prints the log's tail.
        bool diagnosticLogging = qEnvironmentVariableIntValue("ORVANE_E2E_DIAGNOSTIC_LOG") == 1;
    };

    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        QFile::setPermissions(scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const char* tool : {"espeak-ng", "paplay", "pactl", "xclip"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is missing (scripts/install-deps)";
        speech.setHandler([this](const LoopbackHttpRequest& request) {
            if (!request.path().endsWith("/audio/transcriptions"))
                return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
            const QString transcript = transcripts.value(std::min(speechAnswered, transcripts.size() - 1));
            ++speechAnswered;
            return LoopbackHttpReply::json(200, {{"text", transcript}});
        });
        // The model answers by the transcript it is given.
        model.setHandler([this](const LoopbackHttpRequest& request) {
            if (!request.path().endsWith("/chat/completions"))
                return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
            for (const auto& [heard, reply] : polishes) {
                if (request.body.contains(heard.toUtf8()))
                    return reply;
            }
            return LoopbackHttpReply::sse({chunk(polished), "[DONE]"});
        });
    }

    void TearDown() override
    {
        // The cause of a failure shows in the log: what the program showed last (the voice
        // bar's status, the guide's page).
        if (HasFailure() && accessibility && programElement && program.state() == QProcess::Running)
            std::cerr << "--- the program shows: " << shownNow().join(QStringLiteral(" | ")).toStdString() << std::endl;
        for (QProcess* process : {&target, &program}) {
            process->kill();
            process->waitForFinished(5000);
        }
        if (HasFailure() && diagnosticLogging)
            keepDebugLog();
    }

    void launch(const Launch& how)
    {
        QString error;
        pulse = std::make_unique<PulseAudioTestServer>(scratch.path());
        ASSERT_TRUE(pulse->start(&error)) << error.toStdString();
        if (!how.microphoneInput) {
            ASSERT_EQ(runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QStringLiteral("module-null-sink")},
                              QProcessEnvironment::systemEnvironment()), 0);
        }
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        ASSERT_TRUE(standIn.listen());

        // Our view of the desktop's accessibility.
        EndToEnd::DesktopAccessibility opened = EndToEnd::openDesktopAccessibility(session.sessionBusAddress(), session.display());
        ASSERT_TRUE(opened.service);
        accessibility = std::move(opened.service);
        atspi = std::move(opened.atspi);

        environment = session.environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        if (!how.storeFile.isEmpty()) {
            const QString folder = environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Orvane");
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QFile store(folder + QStringLiteral("/store.json"));
            ASSERT_TRUE(store.open(QIODevice::WriteOnly));
            store.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            store.write(how.storeFile);
        }

        if (!how.defaults.isEmpty() || how.guideFinished) {
            const QString folder = environment.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Orvane");
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSettings defaults(folder + QStringLiteral("/Orvane.conf"), QSettings::IniFormat);
            for (auto it = how.defaults.cbegin(); it != how.defaults.cend(); ++it)
                defaults.setValue(it.key(), it.value());
            if (how.guideFinished)
                defaults.setValue(QStringLiteral("vocari.onboarding.progress"), finishedGuideProgress());
            defaults.sync();
            ASSERT_EQ(defaults.status(), QSettings::NoError);
            QFile::setPermissions(defaults.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }

        // The program, signed out, with every backend real and the peers as its services.
        QProcessEnvironment programEnvironment = environment;
        programEnvironment.insert(QStringLiteral("ORVANE_SERVICE_ORIGIN"), standIn.origin().toString());
        programEnvironment.insert(QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("sk-speech"));
        programEnvironment.insert(QStringLiteral("OPENROUTER_BASE_URL"), speech.baseUrl() + QStringLiteral("/v1"));
        programEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-model"));
        programEnvironment.insert(QStringLiteral("OPENAI_BASE_URL"), model.baseUrl());
        programEnvironment.insert(QStringLiteral("KORVELL_VOICE_TRANSCRIPT_POLISHING_ENABLED"), QStringLiteral("true"));
        // The sign-in page goes to a browser that does nothing: the test approves the code.
        programEnvironment.insert(QStringLiteral("BROWSER"), QStandardPaths::findExecutable(QStringLiteral("true")));
        programEnvironment.remove(QStringLiteral("ORVANE_PLATFORM"));
        for (auto it = how.variables.cbegin(); it != how.variables.cend(); ++it)
            programEnvironment.insert(it.key(), it.value());
        program.setProcessEnvironment(programEnvironment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(ORVANE_EXECUTABLE), {});
        ASSERT_TRUE(program.waitForStarted(10000));

        ASSERT_TRUE(waitUntil([&] { return (programElement = accessibility->applicationElement(program.processId(), timeout)).has_value(); }, 30s));
        std::optional<AccessibleElement> signIn;
        ASSERT_TRUE(waitUntil([&] { return (signIn = showingButton(*accessibility, *atspi, *programElement)).has_value(); }, 30s));
        ASSERT_TRUE(atspi->press(*signIn));
        ASSERT_TRUE(waitUntil([&] { return !standIn.pendingUserCodes().isEmpty(); }, 20s));
        ASSERT_TRUE(standIn.approve(standIn.pendingUserCodes().first()));
        // Signed in: the gate with its button goes away.
        ASSERT_TRUE(waitUntil([&] { return !AtSpi::has(atspi->states(*signIn), showingState); }, 30s));
        if (how.diagnosticLogging) {
            ASSERT_NO_FATAL_FAILURE(switchOnDiagnosticLogging());
        }

        // The application dictated into: started last, so its window is the active one.
        target.setProcessEnvironment(environment);
        target.start(how.targetProgram, how.targetArguments);
        ASSERT_TRUE(target.waitForStarted(10000));
        QByteArray ready;
        ASSERT_TRUE(waitUntil([&] {
            ready += target.readAllStandardOutput();
            return ready.contains('\n');
        }, 20s));
        ASSERT_TRUE(ready.startsWith(how.targetReady)) << ready.constData();
        png = QByteArray::fromBase64(ready.trimmed().split(' ').value(2));
        ASSERT_TRUE(waitUntil([&] { return (targetElement = accessibility->applicationElement(target.processId(), timeout)).has_value(); }, 20s));
        ASSERT_TRUE(waitUntil([&] {
            const AccessibleRead read = accessibility->read(*targetElement, AX::focusedUIElement, timeout);
            if (const auto* element = std::get_if<AccessibleElement>(&read.value))
                field = *element;
            return !field.isNull();
        }, 20s));
        windowsBefore = showingWindows(*accessibility, *atspi, *programElement);

        keyboard = std::make_unique<XvfbKeyboard>(session.display().toLocal8Bit());
        ASSERT_TRUE(keyboard->hasDevice());
        speechFile = scratch.filePath(QStringLiteral("speech.wav"));
        ASSERT_EQ(runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speechFile, QStringLiteral("please send me the file")}, environment), 0);
    }

    QString debugLogPath() const
    {
        return environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Orvane/debug.log");
    }

    // Diagnostic logging on by the hidden gesture (six quick presses of the sidebar title); the
    // program starts its debug log at once.
    void switchOnDiagnosticLogging()
    {
        ASSERT_TRUE(activateWindowOf(session.display().toLocal8Bit(), program.processId()));
        std::optional<AccessibleElement> title;
        ASSERT_TRUE(waitUntil([&] {
            return (title = showingNamed([](const QString& n) { return n == QStringLiteral("Vocari"); }, nullptr, pushButtonRole)).has_value();
        }, 40s)) << "no sidebar title; shown: " << [&] {
            QStringList names;
            showingNamed([&](const QString& n) { names.append(n); return false; });
            return names.join(QStringLiteral(" | ")).toStdString();
        }();
        const int shownBefore = showingWindows(*accessibility, *atspi, *programElement);
        // A loaded machine can stretch a gap between presses past the gesture's limit: the
        // user tries again, and so does the test.
        bool on = false;
        for (int attempt = 0; attempt < 3 && !on; ++attempt) {
            // An accessible press is an animated click that a second press within 0.1 s
            // would merge into the first.
            for (int press = 0; press < 6; ++press) {
                ASSERT_TRUE(atspi->press(*title));
                pump(300ms);
            }
            on = waitUntil([&] { return QFileInfo(debugLogPath()).size() > 0; }, 10s);
        }
        ASSERT_TRUE(on) << "diagnostic logging never came on";
        diagnosticLogging = true;
        // Its toast goes before the windows shown at rest are counted.
        EXPECT_TRUE(waitUntil([&] { return showingWindows(*accessibility, *atspi, *programElement) == shownBefore; }, 20s))
            << "the diagnostic logging toast stayed";
    }

    // A failed case's debug log: its tail goes to the output, the whole of it to
    // debug-<suite>.<case>.log in the working folder (the build tree's).
    void keepDebugLog()
    {
        QFile log(debugLogPath());
        if (!log.open(QIODevice::ReadOnly)) {
            std::cerr << "no debug log at " << debugLogPath().toStdString() << std::endl;
            return;
        }
        const QByteArray text = log.readAll();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QFile kept(QStringLiteral("debug-%1.%2.log").arg(QLatin1String(info->test_suite_name()), QLatin1String(info->name())));
        if (kept.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            kept.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            kept.write(text);
        }
        const QList<QByteArray> lines = text.split('\n');
        std::cerr << "--- last lines of the debug log (whole: " << QFileInfo(kept).absoluteFilePath().toStdString() << ")\n";
        for (qsizetype index = std::max<qsizetype>(0, lines.size() - 300); index < lines.size(); ++index)
            std::cerr << lines.at(index).constData() << '\n';
        std::cerr << "---" << std::endl;
    }

    // The program records from the default input.
    bool recording() { return EndToEnd::recording(environment); }

    void startRecording()
    {
        ASSERT_TRUE(waitUntil([&] { return !recording(); }, 20s)) << "the last recording never ended";
        keyboard->tap(rightControl);
        ASSERT_TRUE(waitUntil([&] { return recording(); }, 20s))
            << "no recording started; shown: " << shownNow().join(QStringLiteral(" | ")).toStdString();
    }

    // Speech into the microphone, then the stop tap. The speech starts a moment into the
    // recording, as a user's does.
    void speakAndStop()
    {
        pump(500ms);
        ASSERT_EQ(runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile}, environment), 0);
        const qsizetype heard = speech.requestCount();
        keyboard->tap(rightControl);
        // A stop press while the recorder is still starting is ignored (the HUD says so), as
        // on a loaded machine it can be: the user presses again.
        for (int press = 0; press < 4 && !waitUntil([&] { return !recording() || speech.requestCount() > heard; }, 8s); ++press)
            keyboard->tap(rightControl);
    }

    void dictate()
    {
        ASSERT_NO_FATAL_FAILURE(startRecording());
        ASSERT_NO_FATAL_FAILURE(speakAndStop());
    }

    // The assistant key's gesture, Fn + Space, until a recording runs. Held as a hand
    // holds them: a gesture all within one of the key engine's polls reads as a tap of Fn
    // alone, which dictates.
    void startAssistantRecording()
    {
        ASSERT_TRUE(waitUntil([&] { return !recording(); }, 20s)) << "the last recording never ended";
        keyboard->key(rightControl, true);
        pump(150ms);
        keyboard->tap(space);
        pump(150ms);
        keyboard->key(rightControl, false);
        ASSERT_TRUE(waitUntil([&] { return recording(); }, 20s))
            << "no recording started; shown: " << shownNow().join(QStringLiteral(" | ")).toStdString();
    }

    // The assistant key: Fn + Space records the question, Fn ends it. On a loaded machine
    // the assistant's start (its screenshot step, the microphone) can end an input before
    // anything is heard; the user then asks again, and so does the test.
    void ask()
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(startAssistantRecording());
            ASSERT_NO_FATAL_FAILURE(speakAndStop());
            if (waitUntil([&] { return speech.requestCount() > 0; }, 15s))
                return;
        }
    }

    QString fieldValue() { return EndToEnd::fieldValue(*accessibility, field); }

    // Whether the field comes to hold `expected`; the last value read goes to `seen`. What
    // the program shows meanwhile is noted for the failure message.
    bool fieldBecomes(const QString& expected, QString* seen)
    {
        QElapsedTimer sampled;
        sampled.start();
        return waitUntil([&] {
            if (sampled.elapsed() > 1000) {
                noteShownTexts();
                sampled.restart();
            }
            return (*seen = fieldValue()) == expected;
        }, 40s);
    }

    // The texts of the program's showing windows (the HUD's status, say), noted for a
    // failure message.
    void noteShownTexts()
    {
        for (const QString& text : shownNow()) {
            if (!shownTexts.contains(text))
                shownTexts.append(text);
        }
    }

    // The texts the program's showing windows show now.
    QStringList shownNow()
    {
        QStringList shown;
        QList<AccessibleElement> queue;
        for (const AccessibleElement& window : children(*accessibility, *programElement)) {
            if (AtSpi::has(atspi->states(window), showingState))
                queue.append(window);
        }
        for (qsizetype head = 0; head < queue.size() && head < 200; ++head) {
            for (const QString& attribute : {AX::title, AX::value}) {
                const AccessibleRead read = accessibility->read(queue.at(head), attribute, timeout);
                const auto* text = std::get_if<QString>(&read.value);
                if (text && !text->isEmpty() && !shown.contains(*text))
                    shown.append(*text);
            }
            queue.append(children(*accessibility, queue.at(head)));
        }
        return shown;
    }

    // The first showing element that passes `matches`, breadth first (bounded) from the
    // program's showing windows, or from `root`.
    std::optional<AccessibleElement> firstShowing(const std::function<bool(const AccessibleElement&)>& matches,
                                                  std::optional<AccessibleElement> root = std::nullopt)
    {
        return EndToEnd::firstShowing(*accessibility, *atspi, *programElement, matches, root);
    }

    // The first showing element of the program whose name passes `matches`, of `role` when
    // that is not 0.
    std::optional<AccessibleElement> showingNamed(const std::function<bool(const QString&)>& matches, QString* name = nullptr,
                                                  uint role = 0, std::optional<AccessibleElement> root = std::nullopt)
    {
        return firstShowing([&](const AccessibleElement& element) {
            const AccessibleRead read = accessibility->read(element, AX::title, timeout);
            const auto* text = std::get_if<QString>(&read.value);
            if (!text || !matches(*text) || (role != 0 && atspi->role(element) != role))
                return false;
            if (name)
                *name = *text;
            return true;
        }, root);
    }

    // Activates the program's main window and presses the sidebar row named `title`.
    void openSection(const QString& title)
    {
        ASSERT_TRUE(activateWindowOf(session.display().toLocal8Bit(), program.processId()));
        std::optional<AccessibleElement> row;
        ASSERT_TRUE(waitUntil([&] { return (row = showingNamed([&](const QString& n) { return n == title; }, nullptr, pushButtonRole)).has_value(); }, 20s));
        ASSERT_TRUE(atspi->press(*row));
    }

    // A showing top-level window of the program named `title`.
    std::optional<AccessibleElement> showingWindow(const QString& title)
    {
        for (const AccessibleElement& window : children(*accessibility, *programElement)) {
            const AccessibleRead read = accessibility->read(window, AX::title, timeout);
            const auto* text = std::get_if<QString>(&read.value);
            if (text && *text == title && AtSpi::has(atspi->states(window), showingState))
                return window;
        }
        return std::nullopt;
    }

    // A left click at a root position, as a pointing device would.
    void click(QPointF at)
    {
        XcbConnection x(session.display().toLocal8Bit());
        xcb_test_fake_input(x.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(), std::int16_t(at.x()), std::int16_t(at.y()), 0);
        x.sync();
        pump(100ms);
        xcb_test_fake_input(x.get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(x.get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        x.sync();
    }

    // The centre of an element on the screen.
    std::optional<QPointF> centre(const AccessibleElement& element)
    {
        const AccessibleRead position = accessibility->read(element, AX::position, timeout);
        const AccessibleRead size = accessibility->read(element, AX::size, timeout);
        const auto* origin = std::get_if<QPointF>(&position.value);
        const auto* extent = std::get_if<QSizeF>(&size.value);
        if (!origin || !extent || extent->isEmpty())
            return std::nullopt;
        return *origin + QPointF(extent->width() / 2, extent->height() / 2);
    }

    std::optional<AccessibleElement> named(const QString& name, uint role = 0)
    {
        return showingNamed([&](const QString& n) { return n == name; }, nullptr, role);
    }

    // The names of the program's showing elements, for a failure message.
    std::string shownNames()
    {
        QStringList names;
        showingNamed([&](const QString& n) {
            names.append(n);
            return false;
        });
        return names.join(QStringLiteral(" | ")).toStdString();
    }

    // The chat panel's composer: the showing editable text of the program.
    std::optional<AccessibleElement> composer()
    {
        return firstShowing([&](const AccessibleElement& element) { return AtSpi::has(atspi->states(element), editableState); });
    }

    // The chat panel's tab, shown after sign-in (interface language zh-Hans), clicked: the
    // panel expands with its composer.
    void expandChatPanel()
    {
        std::optional<AccessibleElement> tab;
        ASSERT_TRUE(waitUntil([&] { return (tab = named(chatTabName)).has_value(); }, 30s)) << "no tab after sign-in; shown: " << shownNames();
        std::optional<QPointF> tabCentre;
        ASSERT_TRUE(waitUntil([&] { return (tabCentre = centre(*tab)).has_value(); }, 10s));
        click(*tabCentre);
        ASSERT_TRUE(waitUntil([&] { return composer().has_value(); }, 20s)) << "the panel did not expand";
    }

    // A click into the composer; it then has the keyboard. Returns the composer.
    std::optional<AccessibleElement> clickComposer()
    {
        std::optional<AccessibleElement> field;
        std::optional<QPointF> fieldCentre;
        if (!waitUntil([&] { return (field = composer()).has_value() && (fieldCentre = centre(*field)).has_value(); }, 10s))
            return std::nullopt;
        click(*fieldCentre);
        if (!waitUntil([&] { return AtSpi::has(atspi->states(*field), focusedState); }, 20s))
            return std::nullopt;
        return field;
    }

    // Text inserted at the start of an editable element, as an assistive tool would.
    bool insertText(const AccessibleElement& element, const QString& text)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(element.busName, element.objectPath,
            QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("InsertText"));
        call.setArguments({0, text, int(text.size())});
        const QDBusMessage reply = atspi->bus.call(call, QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    static constexpr int editableState = 7;
    static constexpr xcb_keycode_t returnKey = 36;
    inline static const QString chatTabName = QStringLiteral("打开或拖动 Vocari");

    QByteArray clipboard(const QString& type)
    {
        return X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), 10s, session.display().toLocal8Bit())
            .items.value(0)
            .data(type)
            .value_or(QByteArray());
    }

    // The clipboard is the target's original one again.
    bool clipboardIsTheTargets()
    {
        return waitUntil([&] { return clipboard(QStringLiteral("text/plain")) == "earlier" && clipboard(QStringLiteral("image/png")) == png; }, 10s);
    }

    // The target's --html-clipboard again, every format byte for byte.
    bool htmlClipboardIsTheTargets()
    {
        return waitUntil([&] {
            return clipboard(QStringLiteral("text/plain")) == "earlier" && clipboard(QStringLiteral("text/html")) == FocusedFieldChild::htmlItem
                && clipboard(QString::fromLatin1(FocusedFieldChild::privateType)) == FocusedFieldChild::privateItem();
        }, 10s);
    }

    // For a failure message: what the peers were asked.
    std::string peerRequests() const
    {
        return " (speech requests " + std::to_string(speech.requestCount()) + ", model requests "
            + std::to_string(model.requestCount()) + ", shown: " + shownTexts.join(QStringLiteral(" | ")).toStdString() + ")";
    }

    bool hudGone()
    {
        return waitUntil([&] { return showingWindows(*accessibility, *atspi, *programElement) == windowsBefore; }, 10s);
    }

    QTemporaryDir scratch;
    std::unique_ptr<PulseAudioTestServer> pulse;
    X11TestSession session {[] {
        X11TestSession::Options options;
        options.windowManager = true;
        options.accessibilityBus = true;
        return options;
    }()};
    ServiceStandIn standIn {ServiceStandIn::Options {}};
    LoopbackHttpServer speech;
    LoopbackHttpServer model;
    // The speech peer's answers in order, the last one repeated.
    QStringList transcripts {spoken};
    qsizetype speechAnswered = 0;
    // The model's answer to a transcript; any other gets `polished`.
    QList<std::pair<QString, LoopbackHttpReply>> polishes;
    std::unique_ptr<AtSpiAccessibilityService> accessibility;
    std::optional<AtSpi> atspi;
    QProcessEnvironment environment;
    QProcess program;
    QProcess target;
    QByteArray png;
    std::optional<AccessibleElement> programElement;
    std::optional<AccessibleElement> targetElement;
    AccessibleElement field;
    int windowsBefore = 0;
    std::unique_ptr<XvfbKeyboard> keyboard;
    QString speechFile;
    QStringList shownTexts;
    bool diagnosticLogging = false;
};

} // namespace desktop_e2e
