#include "onboarding/permissions/PermissionGuidanceController.h"
#include "onboarding/SystemLog.h"
#include "support/ManualMainTimers.h"

#include "BenchWaiting.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QThread>

#include <atomic>

using namespace std::chrono_literals;

// One poll tick of the guidance on the main thread while the grant test takes 300 ms
// (the accessibility bus answering slowly) and the settings window is in front: the
// tick hands the test and the locator to their workers and returns. Budget: 2 ms at the
// 95th percentile.
static void BM_PollTickWithASlowGrantTest(benchmark::State& state)
{
    ManualMainTimers timers;
    RecordingSystemLog log;
    std::atomic<int> checks {0};
    PermissionGuidanceController::Collaborators collaborators;
    collaborators.readAuthorization = [&](SystemPermission) {
        ++checks;
        QThread::msleep(300);
        return false;
    };
    collaborators.openSettings = [](SystemPermission) { return true; };
    collaborators.authorizationChanged = [] {};
    collaborators.settingsIsFrontmost = [] { return true; };
    collaborators.locateSettings = [](QString, QString, SystemPermission) {
        return std::optional<PermissionSettingsLocation>(PermissionSettingsLocation {.window = QRectF(200, 100, 800, 600)});
    };
    collaborators.timers = &timers;
    collaborators.log = &log;
    collaborators.screens = [] { return QList<GuidanceScreen> {{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)}}; };
    collaborators.pointer = [] { return QPointF(100, 100); };
    collaborators.application = {.name = QStringLiteral("Orvane"), .path = QStringLiteral("/tmp/orvane.desktop")};
    PermissionGuidanceController controller(std::move(collaborators));
    controller.show(SystemPermission::accessibility, true);
    if (!spinUntil([&] { return controller.isMonitoring(); }, 5000)) {
        state.SkipWithError("the guidance did not show");
        return;
    }
    timeTimerTicks(state, timers, 1000ms);
    state.counters["grantTests"] = checks.load();
    controller.close();
}
BENCHMARK(BM_PollTickWithASlowGrantTest)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(10)
    ->ComputeStatistics("p95", [](const std::vector<double>& values) { return percentile(values, 0.95); });

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
