// An assistant voice turn's submission: the key's 2880x1800 PNG screenshot, twelve earlier
// JPEG images in the conversation and local routing that wants the screen, from `submit`
// until a loopback Responses peer holds the whole request (simulated platform, temporary
// store, the program's own time-outs). Counters: p50/p95 in ms and "images" = the images
// the last request carried (13). Target: at most 250 ms p95.
#include "AssistantPipelineFixture.h"

#include "BenchWaiting.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>
#include <vector>

namespace {

using namespace pipeline;

// Panels, rows of glyph-sized marks standing in for text and a noisy photo: the size a
// real screenshot is.
QImage interfaceImage(int seed)
{
    QImage image(2880, 1800, QImage::Format_RGB32);
    image.fill(QColor(0xf5, 0xf5, 0xf7));
    QPainter painter(&image);
    painter.fillRect(0, 0, 390, 1800, QColor(0xdc, 0xdc, 0xe1));
    QRandomGenerator random {quint32(seed)};
    for (int row = 0; row < 70; ++row)
        for (int x = 430; x < 2000;) {
            const int word = 12 + int(random.bounded(60));
            painter.fillRect(x, 120 + row * 24, word, 14, QColor(0x1d, 0x1d, 0x1f));
            x += word + 9;
        }
    painter.end();
    for (int y = 900; y < 1650; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 2100; x < 2800; ++x)
            line[x] = qRgb(int(random.bounded(256)), (y / 5) & 0xff, 160);
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// An earlier turn's image as the program keeps them: a 1440x900 JPEG.
QByteArray earlierJPEG(int seed)
{
    return encoded(interfaceImage(seed).scaled(1440, 900, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG", 82);
}

struct Setup {
    PipelineFixture f;
    QByteArray screenshot = encoded(interfaceImage(99), "PNG");
    // The store as it stands after the earlier turns: every measured turn starts from it.
    QByteArray earlierStore;
    int shots = 0;

    AssistantTurnContext context()
    {
        AssistantTurnContext c = f.context();
        c.timings = AssistantTurnTimings {};
        return c;
    }

    // Until the peer holds the request (the measured part), then until the turn ends.
    std::optional<double> submit(AssistantSubmission submission)
    {
        const qsizetype before = f.server.requestCount();
        bool done = false;
        auto run = [](Setup* self, AssistantSubmission submission, bool* done) -> QCoro::Task<> {
            auto submitting = AIChatConversationService::submit(self->context(), *self->f.store, std::move(submission));
            co_await std::move(submitting);
            *done = true;
        };
        QElapsedTimer timer;
        timer.start();
        auto running = run(this, std::move(submission), &done);
        const bool held = spinUntil([&] { return f.server.requestCount() > before; }, 30000);
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        spinUntil([&] { return done; }, 60000);
        return held && done ? std::optional<double>(elapsed) : std::nullopt;
    }

    bool start()
    {
        f.routing = AssistRoutingDecision(true, false, false, 0.9, QStringLiteral("local_fallback"), {});
        f.server.setDefaultReply(plainAnswer(QStringLiteral("看到了")));
        // Six earlier turns of two images each: all twelve stay within the history the turn sends.
        for (int turn = 0; turn < 6; ++turn) {
            const QList<QUrl> images {f.bytesFile(QStringLiteral("earlier%1a.jpg").arg(turn), earlierJPEG(2 * turn)),
                                      f.bytesFile(QStringLiteral("earlier%1b.jpg").arg(turn), earlierJPEG(2 * turn + 1))};
            if (!submit({.prompt = QStringLiteral("第%1组图里有什么").arg(turn), .screenshotURLs = images}))
                return false;
        }
        QFile file(storePath());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        earlierStore = file.readAll();
        return !earlierStore.isEmpty();
    }

    QString storePath() const { return f.capture.root.orvaneFolder() + QStringLiteral("/store.json"); }

    void restoreEarlierStore()
    {
        f.store.reset();
        PrivateFiles::writeAtomically(storePath(), earlierStore);
        f.remakeStore();
    }

    AssistantSubmission voiceTurn()
    {
        const QUrl shot = f.bytesFile(QStringLiteral("shot%1.png").arg(++shots), screenshot);
        return {.prompt = QStringLiteral("屏幕上显示的是什么"),
                .screenshotURLs = {shot},
                .automaticScreenshotURLs = {shot},
                .wakeSource = QStringLiteral("assistant_voice_hotkey")};
    }

    int lastRequestImages() const
    {
        int images = 0;
        for (const QJsonValue& input : f.server.requests().last().json().value("input").toArray())
            for (const QJsonValue& part : input.toObject().value("content").toArray())
                images += part.toObject().value("type").toString() == QStringLiteral("input_image") ? 1 : 0;
        return images;
    }
};

Setup* shared = nullptr;

void BM_VoiceTurnUntilThePeerHoldsTheRequest(benchmark::State& state)
{
    if (!shared) {
        shared = new Setup;
        if (!shared->start()) {
            state.SkipWithError("the earlier turns did not reach the peer");
            return;
        }
    }
    std::vector<double> wall;
    for (auto _ : state) {
        shared->restoreEarlierStore();
        const std::optional<double> elapsed = shared->submit(shared->voiceTurn());
        if (!elapsed) {
            state.SkipWithError("the request did not reach the peer");
            return;
        }
        state.SetIterationTime(*elapsed / 1000);
        wall.push_back(*elapsed);
    }
    state.counters["p50_ms"] = percentile(wall, 0.5);
    state.counters["p95_ms"] = percentile(wall, 0.95);
    state.counters["images"] = shared->lastRequestImages();
}

BENCHMARK(BM_VoiceTurnUntilThePeerHoldsTheRequest)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete shared;
    return 0;
}
