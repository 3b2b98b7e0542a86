// The reading of the target right before a reply draft is pasted, on a real desktop (Xvfb
// with a window manager, session and accessibility buses) in front of a chat window of the
// class "wechat" whose header names the conversation: the front application's focus and
// window title, then the conversation locator, which reads the header twice by Tesseract.
// - TargetCheck: one reading after the reply run readied it (the header thread's engine
//   started); counters p50/p95 in ms and "verified" = the share of readings that named
//   "Design Review"; "readied_ms" = the readying reading itself, engine start included.
// Target: at most 1 s p95 (the paste waits for this reading 2 s at most).
#include "assistant/reply/ReplyTargetServices.h"
#include "platform/AccessibilityCalls.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/linux/x11/X11ScreenCapturePermission.h"
#include "platform/linux/x11/X11ScreenGrabber.h"
#include "platform/linux/x11/X11ShareableContent.h"
#include "screen/WindowVoiceInputAdapter.h"
#include "support/TempDataRoot.h"
#include "support/X11TestSession.h"

#include "BenchWaiting.h"

#include "PrivateDesktopBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <vector>

namespace {

X11TestSession* desktop = nullptr;

struct Chat {
    TempDataRoot root;
    QProcess window;
    PlatformServices platform;
    std::shared_ptr<WindowVoiceInputAdapter> locator;
    double readiedMs = 0;

    std::optional<ReplyTargetReading> read(double* elapsedMs)
    {
        QElapsedTimer timer;
        timer.start();
        std::optional<ReplyTargetReading> reading;
        auto finish = [](Chat* on, std::optional<ReplyTargetReading>* into) -> QCoro::Task<> {
            auto awaited = ReplyTargetServices::readTarget(on->platform, on->locator);
            *into = co_await std::move(awaited);
        };
        auto finishing = finish(this, &reading);
        spinUntil([&] { return reading.has_value(); }, 30000);
        *elapsedMs = double(timer.nsecsElapsed()) / 1e6;
        return reading;
    }

    bool start(QString* error)
    {
        QProcessEnvironment environment = desktop->environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        window.setProcessEnvironment(environment);
        window.start(QStringLiteral(ORVANE_CHAT_WINDOW_CHILD),
                     {QStringLiteral("--window-class"), QStringLiteral("wechat"), QStringLiteral("--multiline")});
        QByteArray said;
        if (!window.waitForStarted(10000) || !spinUntil([&] {
                said += window.readAllStandardOutput();
                return said.contains("ready");
            }, 30000)) {
            *error = QStringLiteral("the chat window did not start");
            return false;
        }
        LinuxPermissionProbe::Endpoints endpoints;
        endpoints.deadline = std::chrono::seconds(10);
        endpoints.busAddress = desktop->sessionBusAddress();
        endpoints.display = desktop->display();
        auto probe = std::make_shared<LinuxPermissionProbe>(endpoints);
        auto accessibility = std::make_shared<AtSpiAccessibilityService>(probe, desktop->sessionBusAddress());
        accessibility->requestTrust();
        if (!spinUntil([&] { return accessibility->isTrusted(); }, 10000)) {
            *error = QStringLiteral("accessibility is off");
            return false;
        }
        auto connection = std::make_shared<X11Connection>();
        platform = root.services();
        platform.permissionProbe = probe;
        platform.accessibility = accessibility;
        platform.runningApplications = std::make_shared<X11RunningApplications>();
        platform.shareableContent = std::make_shared<X11ShareableContent>(connection);
        platform.screenCapturePermission = std::make_shared<X11ScreenCapturePermission>(connection);
        platform.screenGrabber = std::make_shared<X11ScreenGrabber>(connection);
        platform.textRecognizer = std::make_shared<TesseractTextRecognizer>();
        platform.clock = std::make_shared<SystemClock>();
        locator = WindowVoiceInputAdapter::fromPlatform(platform);
        // What the reply run's readying does while the model writes.
        const std::optional<ReplyTargetReading> first = read(&readiedMs);
        if (!first || first->conversationTitle != QStringLiteral("Design Review")) {
            *error = QStringLiteral("the first reading named no conversation");
            return false;
        }
        return true;
    }

    ~Chat()
    {
        window.kill();
        window.waitForFinished(5000);
    }
};

Chat* shared = nullptr;

Chat& chat()
{
    if (!shared) {
        shared = new Chat;
        QString error;
        if (!shared->start(&error))
            std::fprintf(stderr, "chat: %s\n", qPrintable(error));
    }
    return *shared;
}

void BM_TargetCheck(benchmark::State& state)
{
    Chat& on = chat();
    std::vector<double> samples;
    int verified = 0;
    for (auto _ : state) {
        double elapsed = 0;
        const std::optional<ReplyTargetReading> reading = on.read(&elapsed);
        samples.push_back(elapsed);
        verified += reading && reading->conversationTitle == QStringLiteral("Design Review") ? 1 : 0;
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
    state.counters["verified"] = double(verified) / double(std::max<std::size_t>(1, samples.size()));
    state.counters["readied_ms"] = on.readiedMs;
}

BENCHMARK(BM_TargetCheck)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runOnPrivateDesktop(argc, argv, desktop, privateDesktopOptions(), "offscreen", [] {
        delete shared;
        AccessibilityCalls::pool().waitForDone(10000);
    });
}
