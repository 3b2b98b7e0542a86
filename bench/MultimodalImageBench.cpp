// Preparing screenshots for a model request: one 2880x1800 UI-like PNG to a 1440x900
// JPEG (target p95 at most 100 ms), and a wave of four at once (target p95 at most
// 150 ms wall time). A grab of this process goes from its pixels to the stored PNG and
// the request JPEG without decoding the file (target p95 at most 100 ms, both included);
// `decodedSources` counts the files decoded there and stays 0.
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedDataFolders.h"
#include "screen/ScreenCaptureService.h"
#include "screen/images/MultimodalImagePreprocessor.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Panels, a sidebar, coloured tiles, rows of glyph-sized marks standing in for text and
// a photo, without which the PNG stays smaller than any JPEG of it.
QImage interfaceImage()
{
    QImage image(2880, 1800, QImage::Format_ARGB32);
    image.fill(QColor(0xf5, 0xf5, 0xf7));
    QPainter painter(&image);
    painter.fillRect(0, 0, 2880, 78, QColor(0xe8, 0xe8, 0xed));
    painter.fillRect(0, 78, 390, 1722, QColor(0xdc, 0xdc, 0xe1));
    painter.fillRect(390, 78, 2490, 1722, Qt::white);
    QRandomGenerator random(7);
    for (int row = 0; row < 70; ++row) {
        int x = 430;
        const int y = 120 + row * 24;
        while (x < 2000) {
            const int word = 12 + int(random.bounded(60));
            painter.fillRect(x, y, word, 14, QColor(0x1d, 0x1d, 0x1f));
            x += word + 9;
        }
        painter.fillRect(30, y, 200, 14, QColor(0x3a, 0x3a, 0x3c));
    }
    for (int i = 0; i < 12; ++i)
        painter.fillRect(2100 + (i % 3) * 240, 180 + (i / 3) * 180, 210, 135, QColor::fromHsv(i * 30, 200, 230));
    painter.end();
    for (int y = 900; y < 1650; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 2100; x < 2800; ++x) {
            const quint32 noise = random.generate();
            line[x] = qRgb((x / 4 + int(noise & 0x1f)) & 0xff, (y / 5 + int((noise >> 8) & 0x1f)) & 0xff,
                           (160 + int((noise >> 16) & 0x3f)) & 0xff);
        }
    }
    return image;
}

double percentile95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95))];
}

struct Environment {
    QTemporaryDir folder;
    QList<QUrl> shots;
    // What a grab hands over: opaque pixels.
    QImage grab;
    PlatformServices services;
    std::unique_ptr<ScreenCaptureService> capture;

    Environment()
    {
        const QImage image = interfaceImage();
        grab = image.convertToFormat(QImage::Format_RGB32);
        services.clock = std::make_shared<SimulatedClock>();
        services.dataFolders = std::make_shared<SimulatedDataFolders>(folder.path());
        capture = std::make_unique<ScreenCaptureService>(services);
        for (int i = 0; i < 4; ++i) {
            const QString path = folder.filePath(QStringLiteral("shot%1.png").arg(i));
            QImageWriter(path, "png").write(image);
            shots.append(QUrl::fromLocalFile(path));
        }
    }
};

Environment* sharedEnvironment = nullptr;

void prepareAndClean(const QList<QUrl>& sources, benchmark::State& state)
{
    const MultimodalImagePreparationBatch batch = QCoro::waitFor(
        MultimodalImagePreprocessor::prepare(sources, QUuid::createUuid(), sharedEnvironment->folder.filePath("tmp")));
    if (batch.compressedCount() != sources.size())
        state.SkipWithError("an image was not compressed");
    batch.cleanup();
}

void BM_PrepareOneScreenshot(benchmark::State& state)
{
    const QList<QUrl> one = {sharedEnvironment->shots.first()};
    for (auto _ : state)
        prepareAndClean(one, state);
}
BENCHMARK(BM_PrepareOneScreenshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", percentile95);

void BM_PrepareWaveOfFour(benchmark::State& state)
{
    for (auto _ : state)
        prepareAndClean(sharedEnvironment->shots, state);
}
BENCHMARK(BM_PrepareWaveOfFour)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", percentile95);

void BM_PrepareOneGrab(benchmark::State& state)
{
    Environment& environment = *sharedEnvironment;
    const quint64 decodedBefore = MultimodalImagePreprocessor::decodedSourceCount();
    for (auto _ : state) {
        const CapturedScreenshot shot =
            environment.capture->persistCapturedImage(environment.grab, environment.folder.filePath("shots"), std::nullopt);
        prepareAndClean({QUrl::fromLocalFile(shot.filePath)}, state);
        QFile::remove(shot.filePath);
    }
    state.counters["decodedSources"] = double(MultimodalImagePreprocessor::decodedSourceCount() - decodedBefore);
}
BENCHMARK(BM_PrepareOneGrab)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", percentile95);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto environment = std::make_unique<Environment>();
    sharedEnvironment = environment.get();
    benchmark::RunSpecifiedBenchmarks();
    sharedEnvironment = nullptr;
    environment.reset();
    benchmark::Shutdown();
    return 0;
}
