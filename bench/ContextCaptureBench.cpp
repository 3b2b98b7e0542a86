// The environment capture of an assistant request in front of a real Qt field (Xvfb with
// session and accessibility buses): the application's window title and the focused field's
// role, value and selection over AT-SPI. Counters: p50/p95 of the capture's wall time in
// ms, and "focus_read" = the share of captures that read the field.
// Target: at most 40 ms p95.
#include "assistant/routing/ContextEngine.h"
#include "platform/AccessibilityCalls.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "support/X11TestSession.h"

#include "BenchWaiting.h"

#include "PrivateDesktopBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>

#include <cstdio>
#include <vector>

namespace {

// Times one assistant capture against a separate process that holds the focused text field. The
// first benchmark run starts that process and keeps it in `shared`; each iteration then runs the
// capture as a coroutine while the main thread spins the event loop until it ends. `desktop` has
// to be set before the benchmark body runs, because starting the field takes its environment, bus
// address and display from it. Teardown runs in the callback that main hands over.
X11TestSession* desktop = nullptr;

struct Field {
    QProcess target;
    std::shared_ptr<AtSpiAccessibilityService> accessibility;

    bool start(QString* error)
    {
        QProcessEnvironment environment = desktop->environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        // Qt otherwise exports its widgets over AT-SPI only once the bus reports assistive
        // technology as enabled.
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        target.setProcessEnvironment(environment);
        // The selection is start 6, length 5: in "hello world" that is "world", the text the
        // benchmark compares each capture with.
        target.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD),
                     {QStringLiteral("--text"), QStringLiteral("hello world"), QStringLiteral("--select"), QStringLiteral("6,5")});
        QByteArray output;
        if (!target.waitForStarted(10000) || !spinUntil([&] {
                // Output is gathered across reads, since "ready" may arrive split between two of
                // them.
                output += target.readAllStandardOutput();
                return output.contains("ready");
            }, 30000)) {
            *error = QStringLiteral("the field did not start");
            return false;
        }
        LinuxPermissionProbe::Endpoints endpoints;
        endpoints.busAddress = desktop->sessionBusAddress();
        endpoints.display = desktop->display();
        accessibility = std::make_shared<AtSpiAccessibilityService>(std::make_shared<LinuxPermissionProbe>(endpoints),
                                                                    desktop->sessionBusAddress());
        accessibility->requestTrust();
        if (!spinUntil([&] { return accessibility->isTrusted(); }, 10000)) {
            *error = QStringLiteral("accessibility is off");
            return false;
        }
        // Until the field's application shows on the bus.
        spinUntil([&] { return accessibility->applicationElement(target.processId(), AccessibilityService::Timeout(500)).has_value(); },
                  20000);
        return true;
    }
    ContextEngineServices services()
    {
        ContextEngineServices services;
        services.accessibility = accessibility;
        RunningApplication application;
        application.processIdentifier = target.processId();
        application.localizedName = QStringLiteral("Field");
        // Captures by value, as the local is gone once this function returns.
        services.targetApplication = [application] { return application; };
        return services;
    }
    ~Field()
    {
        // Ends the child and waits for its exit before the QProcess member is destroyed.
        target.kill();
        target.waitForFinished(5000);
    }
};

Field* shared = nullptr;

void BM_CaptureRealField(benchmark::State& state)
{
    if (!shared) {
        shared = new Field;
        QString error;
        if (!shared->start(&error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    std::vector<double> wall;
    int read = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bool done = false;
        EnvironmentContext environment;
        // The closure needs a name that outlives the coroutine: captures live in the closure
        // object, not in the coroutine's frame.
        auto run = [&]() -> QCoro::Task<> {
            environment = co_await ContextEngine::capture(shared->services());
            done = true;
        };
        auto running = run();
        spinUntil([&] { return done; }, 30000);
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Only the exact selection counts as a read; 57 matches in 60 captures give a focus_read
        // of 0.95.
        read += environment.selectedText == QStringLiteral("world") ? 1 : 0;
    }
    state.counters["p50_ms"] = percentile(wall, 0.5);
    state.counters["p95_ms"] = percentile(wall, 0.95);
    // The floor of 1 avoids dividing by zero when no iteration ran.
    state.counters["focus_read"] = double(read) / double(std::max<std::size_t>(1, wall.size()));
}

// Real time, because waiting on the bus uses hardly any CPU time.
BENCHMARK(BM_CaptureRealField)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runOnPrivateDesktop(argc, argv, desktop, privateDesktopOptions(false), "offscreen", [] {
        // Does nothing when no benchmark ran, as `shared` is then still null.
        delete shared;
        AccessibilityCalls::pool().waitForDone(10000);
    });
}
