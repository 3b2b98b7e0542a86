/*
 * Times how long the HUD controller takes to show its first content. The HUD is prepared once
 * before the loop, then shown in each iteration and hidden again with the timer paused.
 */
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "hud/VoiceHUDView.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>

// From the key-down to a HUD that is ordered in and has laid out its content, after the
// launch preparation; the budget is 20 ms at the 95th percentile.
static void BM_ShowPrimingUntilContentLayout(benchmark::State& state)
{
    VoiceHUDController hud({.audioCues = std::make_shared<SimulatedAudioCueSink>(),
                            .screens = std::make_shared<SimulatedPointerScreens>()});
    hud.prepare();
    for (auto _ : state) {
        hud.showPriming(InputMode::voice, QDateTime::currentDateTimeUtc(), std::nullopt, {});
        // Checked with no event processed since the call, so both stages must be reached inside
        // showPriming itself; a layout left to the event loop would count as an error.
        if (!hud.stages().contains(QStringLiteral("primingShown")) || !hud.stages().contains(QStringLiteral("contentLayout")))
            state.SkipWithError("the session did not reach its first content layout");
        // Hiding and the events it leaves behind are not timed, and the next show starts from a
        // hidden HUD.
        state.PauseTiming();
        hud.hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
// Works on the repetitions' means: 20 values give index 19, the slowest; 40 would give 38, the
// second slowest.
BENCHMARK(BM_ShowPrimingUntilContentLayout)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p95", [](const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(0.95 * double(sorted.size())))];
});

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
