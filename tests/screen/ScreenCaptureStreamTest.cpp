#include "ScreenCaptureTestSupport.h"

#include "llm/LogCapture.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "support/AwaitTask.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Grab n shows the colour (n, n, n) over a pattern, so frames can be told apart.
QImage numbered(int number, QSize size)
{
    QImage image = testPattern(size.width(), size.height());
    image.setPixel(0, 0, qRgb(number, number, number));
    return image;
}

int numberOf(const ScreenCaptureStreamFrame& frame)
{
    return qRed(frame.image.pixel(0, 0));
}

} // namespace

TEST(ScreenCaptureStream, AConsumerThatFallsBehindGetsTheNewestEightInOrder)
{
    SimulatedCapture capture;
    const ShareableWindow window{.windowID = 3, .ownerProcessID = 42, .layer = 0, .onScreen = true,
                                 .frame = QRectF(0, 0, 120, 90)};
    capture.screen->setContent({.windows = {window}, .displays = capture.screen->current().displays});
    // Twenty grabs, then the window is gone.
    capture.screen->setGrabSource([](int number, QSize size) {
        if (number > 20)
            throw ScreenCaptureFailure(QStringLiteral("window gone"));
        return numbered(number, size);
    });
    LogCapture log;
    std::shared_ptr<ScreenCaptureStreamSession> session = awaitValue(capture.service.startContinuousCapture(42, 500));
    ASSERT_TRUE(waitUntil([&] { return capture.screen->grabs() > 20; }, 10s));
    EXPECT_TRUE(capture.screen->lastGrabIncludedCursor());
    QList<int> numbers;
    while (auto frame = session->nextFrame(1s)) {
        EXPECT_EQ(frame->image.size(), QSize(120, 90));
        numbers.append(numberOf(*frame));
    }
    EXPECT_EQ(numbers, QList<int>({13, 14, 15, 16, 17, 18, 19, 20}));
    EXPECT_TRUE(session->hasEnded());
    // The error ended the frames; a later stop still stops, once.
    awaitValue(session->stop());
    awaitValue(session->stop());
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("screenCapture stream")),
              QStringList({QStringLiteral("screenCapture stream started pid=42 fps=500 size=120x90"),
                           QStringLiteral("screenCapture stream error message=window gone"),
                           QStringLiteral("screenCapture stream stopped")}));
}

TEST(ScreenCaptureStream, StopEndsTheFramesOnceAndFrameRatesBelowOneCountAsOne)
{
    SimulatedCapture capture;
    capture.screen->setPicture(1, testPattern(64, 36));
    LogCapture log;
    std::shared_ptr<ScreenCaptureStreamSession> session = awaitValue(capture.service.startContinuousCapture(std::nullopt, 0));
    const std::optional<ScreenCaptureStreamFrame> first = awaitValue(session->frame(5s));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image.size(), QSize(1920, 1080));
    EXPECT_TRUE(first->capturedAt.isValid());
    awaitValue(session->stop());
    awaitValue(session->stop());
    EXPECT_FALSE(session->nextFrame(50ms));
    EXPECT_TRUE(session->hasEnded());
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("screenCapture stream")),
              QStringList({QStringLiteral("screenCapture stream started pid=nil fps=1 size=1920x1080"),
                           QStringLiteral("screenCapture stream stopped")}));
}

namespace {

// A grab source whose second grab waits until the test opens the gate.
struct GatedGrabs {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool waiting = false;

    void install(SimulatedCapture& capture)
    {
        capture.screen->setGrabSource([this](int number, QSize size) {
            if (number >= 2) {
                std::unique_lock lock(mutex);
                waiting = true;
                changed.notify_all();
                changed.wait_for(lock, 30s, [this] { return open; });
            }
            return numbered(number, size);
        });
    }
    bool isWaiting()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

} // namespace

// stop() hands the caller's thread back at once; it completes (and logs) when the grab
// in progress has drained.
TEST(ScreenCaptureStream, StopReturnsWhileTheLastGrabDrains)
{
    SimulatedCapture capture;
    GatedGrabs gate;
    gate.install(capture);
    LogCapture log;
    std::shared_ptr<ScreenCaptureStreamSession> session = awaitValue(capture.service.startContinuousCapture(std::nullopt, 50));
    ASSERT_TRUE(waitUntil([&] { return gate.isWaiting(); }, 10s));
    QCoro::Task<> stopping = session->stop();
    // The line is logged just before the task completes (the capture is read only once).
    EXPECT_FALSE(stopping.isReady());
    gate.release();
    awaitValue(std::move(stopping));
    awaitValue(session->stop());
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("screenCapture stream stopped")).size(), 1);
}

// A frame() in flight keeps the session it reads from, even when its owner lets go.
TEST(ScreenCaptureStream, ASessionReleasedDuringFrameStaysAliveUntilTheFrameIsRead)
{
    SimulatedCapture capture;
    GatedGrabs gate;
    gate.install(capture);
    std::shared_ptr<ScreenCaptureStreamSession> session = awaitValue(capture.service.startContinuousCapture(std::nullopt, 50));
    ASSERT_TRUE(waitUntil([&] { return gate.isWaiting(); }, 10s));
    // The first frame was taken before the gate; read it so the next one has to wait.
    ASSERT_TRUE(session->nextFrame(5s));
    QCoro::Task<std::optional<ScreenCaptureStreamFrame>> pending = session->frame(10s);
    const std::weak_ptr<ScreenCaptureStreamSession> watched = session;
    session.reset();
    EXPECT_FALSE(watched.expired());
    gate.release();
    const std::optional<ScreenCaptureStreamFrame> frame = awaitValue(std::move(pending));
    ASSERT_TRUE(frame);
    EXPECT_EQ(numberOf(*frame), 2);
    EXPECT_TRUE(waitUntil([&] { return watched.expired(); }, 10s));
}

TEST(ScreenCaptureStream, NoDisplayOrNoContentIsAnError)
{
    SimulatedCapture capture;
    capture.screen->setContent({});
    const auto noDisplay = awaitTask(capture.service.startContinuousCapture(42));
    ASSERT_TRUE(noDisplay.failed());
    EXPECT_THROW(std::rethrow_exception(noDisplay.error), ScreenCaptureError);
    capture.screen->setContentFailure(QStringLiteral("no server"));
    const auto noContent = awaitTask(capture.service.startContinuousCapture(42));
    ASSERT_TRUE(noContent.failed());
    EXPECT_THROW(std::rethrow_exception(noContent.error), ScreenCaptureFailure);
}
