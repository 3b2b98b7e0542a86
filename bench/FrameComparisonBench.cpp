// One 1920x1080 stream frame compared with its reference the way the scrolling burst does
// for every frame: the banded translation estimate and the thumbnail difference metrics.
// Target: p95 at most 25 ms, so 12 frames a second keep up.
#include "BenchWaiting.h"
#include "screen/FrameComparison.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

// A tall page of interface-like content: panels, rules and rows of "text" blocks.
QImage tallPage(int width, int height)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(QColor(250, 250, 248));
    QPainter painter(&page);
    painter.fillRect(0, 0, 260, height, QColor(236, 238, 242));
    quint32 seed = 7;
    for (int y = 40; y < height - 30; y += 28) {
        seed = seed * 1664525u + 1013904223u;
        int x = 300;
        const int words = 4 + int((seed >> 20) % 12);
        for (int w = 0; w < words && x < width - 80; ++w) {
            seed = seed * 1664525u + 1013904223u;
            const int length = 20 + int((seed >> 22) % 90);
            painter.fillRect(x, y, length, 12, QColor(40, 40, 48));
            x += length + 10;
        }
        if ((y / 28) % 9 == 0)
            painter.fillRect(300, y + 18, width - 360, 1, QColor(200, 200, 205));
    }
    return page;
}

struct Frames {
    QImage reference;
    QImage frame;
    Frames()
    {
        const QImage page = tallPage(1920, 3000);
        reference = page.copy(0, 0, 1920, 1080);
        frame = page.copy(0, 300, 1920, 1080);
    }
};

double percentile95(const std::vector<double>& values)
{
    return percentile(values, 0.95);
}

void BM_CompareOneFrame(benchmark::State& state)
{
    static const Frames frames;
    for (auto _ : state) {
        const auto estimate = FrameComparison::estimateTranslation(frames.reference, frames.frame);
        const auto metrics = FrameComparison::visualDifferenceMetrics(frames.reference, frames.frame);
        if (!estimate || std::abs(std::abs(estimate->y) - 300) > 2)
            state.SkipWithError("the scroll was not found");
        benchmark::DoNotOptimize(metrics);
    }
}
BENCHMARK(BM_CompareOneFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", percentile95);

} // namespace

BENCHMARK_MAIN();
