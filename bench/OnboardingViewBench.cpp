/*
 * Times how long the onboarding view's periodic permission refresh holds the main thread when the
 * permission probe is slow. A real store, coordinator and view are built over a fake probe and
 * hand-driven timers, so ticks come when the benchmark advances time, not from the clock. The
 * first reading must end before timing starts, and the last is waited for before the objects go.
 */
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingView.h"
#include "platform/PermissionProbe.h"
#include "platform/simulated/SimulatedMicrophonePermission.h"
#include "store/AssistantStore.h"
#include "store/RecordingStorePresenters.h"
#include "support/ManualMainTimers.h"
#include "support/TempDataRoot.h"

#include "BenchWaiting.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QThread>

#include <atomic>

using namespace std::chrono_literals;

namespace {

// The accessibility bus answering slowly: every reading takes 300 ms.
class SlowProbe final : public PermissionProbe {
public:
    std::optional<bool> accessibilityState() override
    {
        // Counted before the sleep, so a reading still in progress is already included.
        ++reads;
        QThread::msleep(300);
        return false;
    }
    bool requestAccessibility() override { return false; }
    bool screenCaptureAuthorized() override { return true; }
    bool requestScreenCapture() override { return true; }

    // Atomic because readings run on a worker while the benchmark reads the count on the main
    // thread.
    std::atomic<int> reads {0};
};

} // namespace

// One 2 s refresh tick of the guide's permissions page on the main thread while the
// permission reading takes 300 ms: the tick hands the reading to a worker (or skips it
// while one runs) and returns. Budget: 2 ms at the 95th percentile.
static void BM_PermissionRefreshTickWithASlowProbe(benchmark::State& state)
{
    TempDataRoot root;
    AssistantStore::Collaborators collaborators;
    collaborators.platform = root.services();
    collaborators.makeGuidance = recordingGuidanceFactory();
    AssistantStore store(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
    // Declared before the guide, which gets a raw pointer to it, so it is destroyed after the
    // guide.
    SlowProbe probe;
    SimulatedMicrophonePermission microphone;
    OnboardingCoordinatorServices services;
    services.defaults = root.services().userDefaults.get();
    services.store = &store;
    services.permissions = &probe;
    services.microphone = &microphone;
    OnboardingCoordinator guide(std::move(services));
    ManualMainTimers timers;
    OnboardingViewServices viewServices;
    viewServices.store = &store;
    viewServices.timers = &timers;
    viewServices.applicationActive = [] { return true; };
    OnboardingView view(guide, std::move(viewServices));
    view.resize(1100, 760);
    view.show();
    if (!spinUntil([&] { return !guide.isRefreshingPermissions(); }, 5000)) {
        state.SkipWithError("the first reading did not end");
        return;
    }
    timeTimerTicks(state, timers, 2000ms);
    state.counters["reads"] = probe.reads.load();
    // A worker may still be inside the probe, a local of this function, so its reading is given
    // time to end.
    spinUntil([&] { return !guide.isRefreshingPermissions(); }, 5000);
}
// The p95 is taken over ten repetition values, each the mean of 20 ticks, not over 200 single
// ticks.
BENCHMARK(BM_PermissionRefreshTickWithASlowProbe)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(10)
    ->ComputeStatistics("p95", [](const std::vector<double>& values) { return percentile(values, 0.95); });

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
