#include "ScriptedFrameStream.h"
#include "platform/simulated/SimulatedClock.h"
#include "screen/FrameComparison.h"
#include "screen/KeyFrameBurst.h"
#include "support/SharedDebugLog.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

namespace {

// A tall page: a slow vertical wave (so small scrolls hardly change thumbnails) with a
// fixed texture per row and column block (so scrolls can be registered).
QImage page(int width = 320, int height = 3000)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        const double wave = 128 + 90 * std::sin(2 * M_PI * y / 900.0);
        int texture[8];
        for (int& t : texture) {
            seed = seed * 1664525u + 1013904223u;
            t = int((seed >> 24) % 21) - 10;
        }
        for (int x = 0; x < width; ++x)
            line[x] = uchar(std::clamp(int(wave) + texture[x * 8 / width], 0, 255));
    }
    return image;
}

QImage view(const QImage& tall, int top, int height = 300)
{
    return tall.copy(0, top, tall.width(), height);
}

QImage flat(int grey, int width = 320, int height = 300)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(grey);
    return image;
}

struct BurstFixture {
    SimulatedClock clock;
    QTemporaryDir folder;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    QDateTime start = clock.now();
    QList<QString> reported;

    // Frames at the given milliseconds after the start.
    void script(const QList<std::pair<int, QImage>>& frames, bool holdOpen = false)
    {
        QList<ScreenCaptureStreamFrame> list;
        for (const auto& [ms, image] : frames)
            list.append({image, start.addMSecs(ms)});
        source->stream = std::make_shared<ScriptedStream>(clock, list, holdOpen);
    }

    ScreenCaptureResponse run(ScreenCaptureRequest request, const QImage& seedImage, const std::atomic<bool>& cancelled)
    {
        CapturedScreenshot seed{seedImage, folder.filePath("seed.png"), std::nullopt, "SEED", start, "seed"};
        int saved = 0;
        KeyFrameBurst burst(
            source,
            [&](const QImage& image, const QString& into, std::optional<QRectF>) {
                const QString path = into + QStringLiteral("/screenshot-%1.png").arg(++saved);
                EXPECT_TRUE(image.save(path));
                return CapturedScreenshot{image, path, std::nullopt, QString::number(saved), clock.now(), QString::number(saved)};
            },
            clock);
        KeyFrameBurst::Inputs inputs{ScreenCaptureRequestRules::normalized(request), start, {seed}, folder.path(),
                                     [&](const QString& path) { reported.append(path); }, {}};
        return *burst.run(inputs, cancelled);
    }
    ScreenCaptureResponse run(ScreenCaptureRequest request, const QImage& seedImage)
    {
        std::atomic<bool> cancelled = false;
        return run(request, seedImage, cancelled);
    }
};

ScreenCaptureRequest longRequest(bool stopOnInactivity = false)
{
    ScreenCaptureRequest request;
    request.interCaptureDelayMs = 120;
    request.stableFrameThreshold = 3;
    request.inactivityTimeoutMs = 1500;
    request.maxFrames = 20;
    request.maxDurationMs = 60000;
    request.initialActivityWindowMs = 6000;
    request.stopOnInactivity = stopOnInactivity;
    return request;
}

} // namespace

TEST(FrameComparison, FindsAVerticalScrollWithinTwoPixels)
{
    const QImage tall = page(640, 2400);
    for (int shift : {100, -100, 40, 250}) {
        SCOPED_TRACE(shift);
        const auto estimate = FrameComparison::estimateTranslation(view(tall, 400, 600), view(tall, 400 + shift, 600));
        ASSERT_TRUE(estimate);
        EXPECT_NEAR(std::fabs(estimate->y), std::abs(shift), 2);
        EXPECT_NEAR(estimate->x, 0, 2);
        EXPECT_GE(estimate->confidence, 0.2f);
    }
    // One sign convention: scrolling the other way flips the sign.
    const auto down = FrameComparison::estimateTranslation(view(tall, 400, 600), view(tall, 500, 600));
    const auto up = FrameComparison::estimateTranslation(view(tall, 500, 600), view(tall, 400, 600));
    EXPECT_LT(down->y * up->y, 0);
    EXPECT_FALSE(FrameComparison::estimateTranslation(view(tall, 0, 600), view(tall, 0, 500)));
    // A blank picture has nothing to register against.
    EXPECT_FALSE(FrameComparison::estimateTranslation(view(tall, 0, 600), flat(20, 640, 600)));
    EXPECT_FALSE(FrameComparison::estimateTranslation(flat(20, 640, 600), view(tall, 0, 600)));
}

TEST(FrameComparison, BandsAndVisualDifferences)
{
    EXPECT_EQ(FrameComparison::bands(100).height, 80);
    EXPECT_EQ(FrameComparison::bands(100).tops, (QList<int>{0, 5, 10, 15, 20}));
    EXPECT_EQ(FrameComparison::bands(1080).height, 360);
    EXPECT_EQ(FrameComparison::bands(1080).tops, (QList<int>{0, 180, 360, 540, 720}));
    EXPECT_EQ(FrameComparison::bands(60).tops, (QList<int>{0, 0, 0, 0, 0}));

    const auto same = FrameComparison::visualDifferenceMetrics(flat(100), flat(100));
    EXPECT_EQ(same.score, 0);
    EXPECT_EQ(same.changedCoverage, 0);
    EXPECT_EQ(FrameComparison::visualDifferenceMetrics(flat(100), flat(117)).changedCoverage, 0);
    const auto eighteen = FrameComparison::visualDifferenceMetrics(flat(100), flat(118));
    EXPECT_EQ(eighteen.changedCoverage, 1);
    EXPECT_NEAR(eighteen.score, 18.0 / 255, 1e-9);
    const auto sizes = FrameComparison::visualDifferenceMetrics(flat(100), flat(100, 320, 200));
    EXPECT_EQ(sizes.score, 1);
    EXPECT_EQ(sizes.changedCoverage, 1);
}

TEST(KeyFrameBurst, KeepsBridgeCoverageAndVisualChangeFrames)
{
    const QImage tall = page();
    SharedDebugLog log;
    {
        SCOPED_TRACE("45 % in one frame: a bridge, nothing more");
        BurstFixture f;
        f.script({{100, view(tall, 135)}});
        const auto response = f.run(longRequest(), view(tall, 0));
        EXPECT_EQ(response.screenshots.size(), 2);
        EXPECT_EQ(log.linesWith("reason=bridge").size(), 1);
        EXPECT_EQ(log.linesWith("reason=coverage").size(), 0);
        EXPECT_EQ(f.reported.size(), 1);
    }
    {
        SCOPED_TRACE("41 %: coverage");
        BurstFixture f;
        f.script({{100, view(tall, 123)}});
        const auto response = f.run(longRequest(), view(tall, 0));
        EXPECT_EQ(response.screenshots.size(), 2);
        EXPECT_EQ(log.linesWith("reason=coverage").size(), 1);
    }
    {
        SCOPED_TRACE("3 %: a still frame");
        BurstFixture f;
        f.script({{100, view(tall, 9)}, {200, view(tall, 9)}});
        const auto response = f.run(longRequest(), view(tall, 0));
        EXPECT_EQ(response.screenshots.size(), 1);
        EXPECT_EQ(response.stopReason, ScreenCaptureResponse::maxDurationReached);
    }
    {
        SCOPED_TRACE("a tab switch: not within 0.16 s of the last key frame");
        BurstFixture f;
        f.script({{100, flat(20)}, {300, flat(20)}});
        const qsizetype before = log.linesWith("reason=visual_change").size();
        const auto response = f.run(longRequest(), view(tall, 0));
        EXPECT_EQ(response.screenshots.size(), 2);
        EXPECT_EQ(log.linesWith("reason=visual_change").size(), before + 1);
    }
}

TEST(KeyFrameBurst, StopsOnIdlenessCancellationAndLimits)
{
    const QImage tall = page();
    {
        SCOPED_TRACE("idle after scrolling");
        BurstFixture f;
        QList<std::pair<int, QImage>> frames = {{100, view(tall, 130)}};
        for (int ms = 200; ms <= 3000; ms += 100)
            frames.append({ms, view(tall, 130)});
        f.script(frames);
        ScreenCaptureRequest request = longRequest(true);
        request.inactivityTimeoutMs = 1200;
        request.stableFrameThreshold = 1; // two still frames are needed all the same
        const auto response = f.run(request, view(tall, 0));
        EXPECT_EQ(response.stopReason, ScreenCaptureResponse::visualIdleTimeout);
        EXPECT_EQ(response.completedAt, f.start.addMSecs(1300));
        EXPECT_EQ(response.screenshots.size(), 2);
    }
    {
        SCOPED_TRACE("never moving ends at the first-activity deadline, nothing saved");
        BurstFixture f;
        QList<std::pair<int, QImage>> frames;
        for (int ms = 100; ms <= 3000; ms += 100)
            frames.append({ms, view(tall, 0)});
        f.script(frames);
        ScreenCaptureRequest request = longRequest(true);
        request.initialActivityWindowMs = 1000;
        const auto response = f.run(request, view(tall, 0));
        EXPECT_EQ(response.stopReason, ScreenCaptureResponse::noVisualMovement);
        EXPECT_EQ(response.screenshots.size(), 1);
        EXPECT_EQ(QDir(f.folder.path()).entryList(QDir::Files).size(), 0);
    }
    {
        SCOPED_TRACE("a silent stream still ends at the first-activity deadline and at the deadline");
        BurstFixture f;
        f.script({}, true);
        ScreenCaptureRequest request = longRequest(true);
        request.initialActivityWindowMs = 1000;
        EXPECT_EQ(f.run(request, view(tall, 0)).stopReason, ScreenCaptureResponse::noVisualMovement);
        BurstFixture g;
        g.script({}, true);
        ScreenCaptureRequest plain = longRequest(false);
        plain.maxDurationMs = 2000;
        const auto response = g.run(plain, view(tall, 0));
        EXPECT_EQ(response.stopReason, ScreenCaptureResponse::maxDurationReached);
        EXPECT_GE(response.completedAt, g.start.addMSecs(2000));
    }
    {
        SCOPED_TRACE("cancelled during a scroll: the terminal frame is still kept");
        BurstFixture f;
        std::atomic<bool> cancelled = false;
        f.script({{100, view(tall, 40)}, {200, view(tall, 80)}, {300, view(tall, 100)}}, true);
        f.source->stream->onServe = [&](int index) {
            if (index == 2)
                cancelled = true;
        };
        const auto response = f.run(longRequest(), view(tall, 0), cancelled);
        EXPECT_EQ(response.stopReason, ScreenCaptureResponse::recordingCompleted);
        EXPECT_GE(response.screenshots.size(), 2);
    }
    {
        SCOPED_TRACE("a limit of one ends at the first frame");
        BurstFixture f;
        f.script({{100, view(tall, 200)}, {200, view(tall, 250)}});
        ScreenCaptureRequest request = longRequest();
        request.maxFrames = 1;
        const auto response = f.run(request, view(tall, 0));
        EXPECT_EQ(response.stopReason, ScreenCaptureResponse::maxFramesReached);
        EXPECT_EQ(response.screenshots.size(), 1);
    }
    {
        SCOPED_TRACE("no bitmap in the seed: frames are only counted");
        BurstFixture f;
        f.script({{100, view(tall, 200)}, {200, view(tall, 250)}});
        const auto response = f.run(longRequest(true), QImage());
        EXPECT_EQ(response.stopReason, ScreenCaptureResponse::maxDurationReached);
        EXPECT_EQ(response.screenshots.size(), 1);
        EXPECT_TRUE(f.reported.isEmpty());
    }
}

// A frame stream that never starts (X11 gives up after its wait) leaves the screenshot
// already taken as the answer; with none taken there is nothing to answer with.
TEST(KeyFrameBurst, AStreamThatDoesNotStartKeepsTheScreenshotAlreadyTaken)
{
    const QString failure = QStringLiteral("the screen frame stream did not start within 10 s");
    BurstFixture f;
    f.source->startFailure = failure;
    const auto response = f.run(longRequest(), view(page(), 0));
    EXPECT_EQ(response.stopReason, ScreenCaptureResponse::captureError);
    ASSERT_EQ(response.screenshots.size(), 1);
    EXPECT_EQ(response.screenshots[0].filePath, f.folder.filePath("seed.png"));

    KeyFrameBurst burst(f.source, [](const QImage&, const QString&, std::optional<QRectF>) { return CapturedScreenshot{}; },
                        f.clock);
    KeyFrameBurst::Inputs noSeed{ScreenCaptureRequestRules::normalized(longRequest()), f.start, {}, f.folder.path(), {}, {}};
    std::atomic<bool> cancelled = false;
    EXPECT_THROW(burst.run(noSeed, cancelled), ScreenCaptureFailure);
}
