// One visible-context capture of a 1920x1080 display of UI-like content: the grab, the
// blank test, PNG encoding, the atomic write and the fingerprint, with the model's JPEG
// made from the grab beside them. Target: p95 at most 30 ms. Then the grab on to the
// model's JPEG file, as a request prepares it (`decodedSources` counts the PNGs decoded
// on the way and stays 0; this flat picture's JPEG is made, then found larger than the
// PNG, so `compressed` is 0 and the PNG goes out).
// The first two captures of a process fault in the kept MIT-SHM segment and the image's heap
// pages; they run before the timed repetitions and are reported as `firstCapturesMs`.
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11ScreenGrabber.h"
#include "platform/linux/x11/X11ShareableContent.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedDataFolders.h"
#include "screen/ScreenCaptureService.h"
#include "screen/images/MultimodalImagePreprocessor.h"
#include "support/X11TestSession.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <X11/Xlib.h>

#include <algorithm>

namespace {

// Flat panels, rules and lines of text, drawn on the root window.
void paintInterface(Display* display)
{
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    const auto fill = [&](unsigned long colour, int x, int y, int w, int h) {
        XSetForeground(display, gc, colour);
        XFillRectangle(display, root, gc, x, y, unsigned(w), unsigned(h));
    };
    fill(0xf5f5f7, 0, 0, 1920, 1080);
    fill(0xe8e8ed, 0, 0, 1920, 52);
    fill(0xffffff, 260, 52, 1660, 1028);
    fill(0xdcdce1, 0, 52, 260, 1028);
    XSetForeground(display, gc, 0x1d1d1f);
    for (int line = 0; line < 44; ++line) {
        const QByteArray text = "Line " + QByteArray::number(line) + ": the quick brown fox jumps over the lazy dog, "
            + QByteArray::number(line * 7919) + " items, status ready";
        XDrawString(display, root, gc, 290, 90 + line * 22, text.constData(), int(text.size()));
        XDrawString(display, root, gc, 20, 90 + line * 22, "Sidebar item", 12);
    }
    for (int i = 0; i < 12; ++i)
        fill(0x0a84ff - i * 0x050500, 1400 + (i % 3) * 160, 120 + (i / 3) * 120, 140, 90);
    XFreeGC(display, gc);
    XSync(display, False);
}

double percentile95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95))];
}

// One display for every repetition.
struct Environment {
    X11TestSession session;
    QString error;
    QTemporaryDir folder;
    PlatformServices services;
    std::unique_ptr<ScreenCaptureService> service;
    ShareableDisplay target;
    double firstCapturesMs = 0;

    Environment()
    {
        if (!session.start(&error))
            return;
        session.exportToCurrentProcess();
        Display* display = XOpenDisplay(nullptr);
        paintInterface(display);
        XCloseDisplay(display);
        auto connection = std::make_shared<X11Connection>();
        services.shareableContent = std::make_shared<X11ShareableContent>(connection);
        services.screenGrabber = std::make_shared<X11ScreenGrabber>(connection);
        services.clock = std::make_shared<SimulatedClock>();
        services.dataFolders = std::make_shared<SimulatedDataFolders>(folder.path());
        service = std::make_unique<ScreenCaptureService>(services);
        target = services.shareableContent->current().displays.first();
        QElapsedTimer timer;
        timer.start();
        for (int warmUp = 0; warmUp < 2; ++warmUp)
            QFile::remove(capture().filePath);
        firstCapturesMs = double(timer.nsecsElapsed()) / 1e6;
    }

    CapturedScreenshot capture()
    {
        const QImage image = services.screenGrabber->grabDisplay(target, target.pixelSize, false);
        return service->persistCapturedImage(image, folder.path(), target.frame);
    }
};

// Made in main, after the application and before the benchmarks, and ended before the
// application, so the display never outlives the run.
Environment* sharedEnvironment = nullptr;

void BM_CaptureDisplayToPng(benchmark::State& state)
{
    Environment& environment = *sharedEnvironment;
    if (!environment.service) {
        state.SkipWithError(qPrintable(environment.error));
        return;
    }
    for (auto _ : state) {
        const CapturedScreenshot shot = environment.capture();
        benchmark::DoNotOptimize(shot.contentFingerprint);
        QFile::remove(shot.filePath);
        // A capture's own time: the model's JPEG it leaves running ends before the next one.
        state.PauseTiming();
        QThreadPool::globalInstance()->waitForDone(5000);
        state.ResumeTiming();
    }
    state.counters["firstCapturesMs"] = environment.firstCapturesMs;
}
BENCHMARK(BM_CaptureDisplayToPng)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", percentile95);

void BM_CaptureDisplayToRequestJpeg(benchmark::State& state)
{
    Environment& environment = *sharedEnvironment;
    if (!environment.service) {
        state.SkipWithError(qPrintable(environment.error));
        return;
    }
    const quint64 decodedBefore = MultimodalImagePreprocessor::decodedSourceCount();
    int compressed = 0;
    for (auto _ : state) {
        const CapturedScreenshot shot = environment.capture();
        const MultimodalImagePreparationBatch batch = QCoro::waitFor(MultimodalImagePreprocessor::prepare(
            {QUrl::fromLocalFile(shot.filePath)}, QUuid::createUuid(), environment.folder.filePath("tmp")));
        compressed += batch.compressedCount();
        batch.cleanup();
        QFile::remove(shot.filePath);
    }
    state.counters["decodedSources"] = double(MultimodalImagePreprocessor::decodedSourceCount() - decodedBefore);
    state.counters["compressed"] = compressed;
}
BENCHMARK(BM_CaptureDisplayToRequestJpeg)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(40)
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
