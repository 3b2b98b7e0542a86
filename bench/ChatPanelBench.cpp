#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelWindow.h"
#include "chat/overlay/ScreenOverlayController.h"
#include "store/AssistantStore.h"
#include "support/ManualMainTimers.h"
#include "support/TempDataRoot.h"

#include "BenchMain.h"
#include "ChatPanelParts.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

double p95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(0.95 * double(sorted.size())))];
}

} // namespace

// From hidden to an expanded panel that is shown and has laid out its content; the budget
// is 16 ms at the 95th percentile.
static void BM_HiddenToExpanded(benchmark::State& state)
{
    TempDataRoot root;
    const std::unique_ptr<AssistantStore> store = benchStore(root);
    ManualMainTimers timers;
    ChatPanelController panel({.screens = oneScreen(), .timers = &timers});
    for (auto _ : state) {
        panel.show(*store);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!panel.panel()->isVisible())
            state.SkipWithError("the panel did not show");
        state.PauseTiming();
        panel.hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HiddenToExpanded)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p95", p95);

namespace {

int fieldReads = 0;

QCoro::Task<std::optional<QRectF>> stillField()
{
    ++fieldReads;
    co_return QRectF(400, 300, 300, 40);
}

} // namespace

// One 120 ms poll of a following toast whose field stays where it is: read, placed, left
// alone; the budget is 0.2 ms. Twenty polls stay within the toast's 3 s on screen.
static void BM_EchoPollFieldStill(benchmark::State& state)
{
    ManualMainTimers timers;
    ScreenOverlayController overlay({.screens = oneScreen(), .timers = &timers,
                                     .measure = [](const QString&, double) { return QSizeF(200, 17); },
                                     .createsWindows = false});
    overlay.showTranslationEchoToast(QStringLiteral("source text"), [] { return stillField(); }, QUuid::createUuid());
    timers.advance(std::chrono::milliseconds(120));
    QCoreApplication::processEvents();
    if (!overlay.isVisible())
        state.SkipWithError("the toast did not show");
    const int readsBefore = fieldReads;
    for (auto _ : state) {
        timers.advance(std::chrono::milliseconds(120));
        QCoreApplication::processEvents();
    }
    if (fieldReads - readsBefore < int(state.iterations()))
        state.SkipWithError("a poll did not read the field");
}
BENCHMARK(BM_EchoPollFieldStill)->Unit(benchmark::kMicrosecond)->Iterations(20)->Repetitions(20)->ComputeStatistics("p95", p95);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
