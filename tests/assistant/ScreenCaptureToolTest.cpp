#include "ScreenshotPortalPeer.h"
#include "ToolTestSupport.h"
#include "assistant/tools/ScreenCaptureTool.h"
#include "assistant/tools/ToolRuntime.h"
#include "screen/ScreenCaptureTestSupport.h"
#include "platform/wayland/PortalScreenGrabber.h"
#include "screen/KeyFrameScreenshotBurst.h"
#include "screen/ScriptedFrameStream.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <future>

using namespace std::chrono_literals;

namespace {

// A picture that differs from every other number's.
QImage numbered(int number)
{
    QImage image = testPattern(320, 240);
    image.setPixel(number % 320, number / 320, qRgb(255, 0, 255));
    return image;
}

// The tool on the simulated platform: one display whose grabs the test scripts.
struct CaptureToolFixture : ToolRunFixture {
    SimulatedCapture capture;
    std::shared_ptr<ScreenCaptureService> service = std::make_shared<ScreenCaptureService>(capture.root.services());
    std::shared_ptr<ScriptedSource> frames;

    CaptureToolFixture()
    {
        const ShareableDisplay display{.displayID = 1, .frame = QRectF(0, 0, 320, 240), .pixelSize = QSize(320, 240)};
        capture.screen->setContent({.windows = {}, .displays = {display}});
        capture.screen->setPointer(QPointF(10, 10));
    }
    // Grab n (from 1) shows picture pictures[min(n - 1, last)].
    void grabs(QList<int> pictures)
    {
        capture.screen->setGrabSource([pictures](int number, QSize) { return numbered(pictures[std::min<qsizetype>(number - 1, pictures.size() - 1)]); });
    }
    ToolContext toolContext()
    {
        ToolContext c = context();
        c.screenCapture = service;
        c.frameSource = frames;
        return c;
    }
    static ScreenCaptureRequest burst(int maxFrames, int stable = 2)
    {
        ScreenCaptureRequest request = ScreenCaptureRequest{};
        request.maxFrames = maxFrames;
        request.stableFrameThreshold = stable;
        return request;
    }
};

} // namespace

TEST(ScreenCaptureTool, RequestDefaultsAndNormalisation)
{
    const ScreenCaptureRequest defaults = ScreenCaptureRequest{};
    EXPECT_EQ(defaults.mode, ScreenCaptureMode::automatic);
    EXPECT_FALSE(defaults.preferredProcessID);
    EXPECT_EQ(std::tuple(defaults.maxFrames, defaults.interCaptureDelayMs, defaults.stableFrameThreshold,
                         defaults.initialActivityWindowMs, defaults.inactivityTimeoutMs, defaults.maxDurationMs, defaults.stopOnInactivity),
              std::tuple(8, 220, 2, 2500, 1200, 8000, true));
    EXPECT_EQ(screenCaptureModeFromString("single"), ScreenCaptureMode::single);
    EXPECT_EQ(screenCaptureModeFromString("auto"), ScreenCaptureMode::automatic);
    EXPECT_FALSE(screenCaptureModeFromString("Auto"));
    EXPECT_EQ(toString(ScreenCaptureMode::automatic), QStringLiteral("auto"));

    // Frames, pause, still frames, first-activity window: each brought into its range.
    using Numbers = std::tuple<int, int, int, int>;
    const auto normalised = [](Numbers in) {
        ScreenCaptureRequest request;
        std::tie(request.maxFrames, request.interCaptureDelayMs, request.stableFrameThreshold, request.initialActivityWindowMs) = in;
        const ScreenCaptureRequest out = ScreenCaptureRequestRules::normalized(request);
        return Numbers(out.maxFrames, out.interCaptureDelayMs, out.stableFrameThreshold, out.initialActivityWindowMs);
    };
    const QList<std::pair<Numbers, Numbers>> cases = {
        {{0, 0, 0, 0}, {1, 120, 1, 300}},
        {{1000, 99999, 99, 99999}, {ScreenCaptureRequest::frameLimit, 1500, 4, 6000}},
        {{8, 220, 2, 2500}, {8, 220, 2, 2500}},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalised(in), out);
}

TEST(ScreenCaptureTool, OneFrameOrAnIntervalBurstWithoutAFrameStream)
{
    {
        SCOPED_TRACE("single");
        CaptureToolFixture f;
        f.grabs({1});
        ScreenCaptureRequest request = CaptureToolFixture::burst(8);
        request.mode = ScreenCaptureMode::single;
        QStringList told;
        const ScreenCaptureResponse response = awaitValue(ScreenCaptureTool::captureScreens(
            f.toolContext(), request, [&](const CapturedScreenshot& shot) { told.append(shot.filePath); }));
        EXPECT_EQ(response.stopReason, ScreenCaptureResponse::singleFrame);
        ASSERT_EQ(response.screenshots.size(), 1);
        EXPECT_EQ(told, QStringList{response.screenshots[0].filePath});
    }
    struct Case {
        const char* name;
        QList<int> pictures;
        int maxFrames;
        QString stopReason;
        int kept;
    };
    const QList<Case> cases = {
        {"scrolled, then still twice", {1, 2, 3, 3, 3, 3}, 8, ScreenCaptureResponse::stableAfterScroll, 3},
        {"never changed", {1}, 8, ScreenCaptureResponse::stableWithoutChange, 1},
        {"always changing: the limit", {1, 2, 3, 4, 5, 6, 7}, 4, ScreenCaptureResponse::maxFramesReached, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureToolFixture f;
        f.grabs(c.pictures);
        const ScreenCaptureResponse response =
            awaitValue(ScreenCaptureTool::captureScreens(f.toolContext(), CaptureToolFixture::burst(c.maxFrames)));
        EXPECT_EQ(response.stopReason, c.stopReason);
        EXPECT_EQ(response.screenshots.size(), c.kept);
        EXPECT_EQ(response.mode, ScreenCaptureMode::automatic);
    }
}

TEST(ScreenCaptureTool, KeyFramesAreReportedInOrderAndTheSeedIsNot)
{
    CaptureToolFixture f;
    f.grabs({1});
    const QImage tall = testPattern(320, 2400);
    const auto view = [&](int top) { return tall.copy(0, top, 320, 240); };
    f.frames = std::make_shared<ScriptedSource>();
    const QDateTime start = f.clock.now();
    f.frames->stream = std::make_shared<ScriptedStream>(
        f.clock, QList<ScreenCaptureStreamFrame>{{view(100), start.addMSecs(100)}, {view(200), start.addMSecs(200)}}, false);

    // Continuing from a seed the caller took: only new frames are told, file first.
    const CapturedScreenshot seed = awaitValue(f.service->captureVisibleContext(std::nullopt, f.service->screenshotStorageFolder()));
    QMutex mutex;
    QStringList events;
    const ScreenCaptureResponse continued = awaitValue(ScreenCaptureTool::captureScreensContinuing(
        f.toolContext(), seed, CaptureToolFixture::burst(8),
        [&](const QString& path) {
            QMutexLocker lock(&mutex);
            events.append(QStringLiteral("file ") + path);
        },
        [&](const CapturedScreenshot& shot) {
            QMutexLocker lock(&mutex);
            events.append(QStringLiteral("shot ") + shot.filePath);
        }));
    ASSERT_GE(continued.screenshots.size(), 2);
    EXPECT_EQ(continued.screenshots[0].filePath, seed.filePath);
    QStringList expected;
    for (qsizetype i = 1; i < continued.screenshots.size(); ++i)
        expected << QStringLiteral("file ") + continued.screenshots[i].filePath << QStringLiteral("shot ") + continued.screenshots[i].filePath;
    EXPECT_EQ(events, expected);

    // No frame stream: the seed alone, "no_scroll_detected".
    f.frames.reset();
    const ScreenCaptureResponse alone =
        awaitValue(ScreenCaptureTool::captureScreensContinuing(f.toolContext(), seed, CaptureToolFixture::burst(8)));
    EXPECT_EQ(alone.stopReason, ScreenCaptureResponse::noScrollDetected);
    ASSERT_EQ(alone.screenshots.size(), 1);
    EXPECT_EQ(alone.screenshots[0].filePath, seed.filePath);
}

// The desktop's frame stream starts with work on the global pool, as the service's does.
class PoolStartedSource final : public ScreenFrameSource {
public:
    std::shared_ptr<ScreenFrameStream> start(std::optional<qint64>, int) override
    {
        auto started = std::make_shared<std::promise<void>>();
        std::future<void> done = started->get_future();
        QThreadPool::globalInstance()->start([started] { started->set_value(); });
        if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
            throw std::runtime_error("the stream's start never ran");
        return stream;
    }
    std::shared_ptr<ScriptedStream> stream;
};

// With one free thread on the global pool the burst still gets its stream: it never sits
// on that pool itself.
TEST(ScreenCaptureTool, TheBurstCompletesWithOneFreeGlobalPoolThread)
{
    CaptureToolFixture f;
    f.grabs({1});
    const QImage tall = testPattern(320, 2400);
    const QDateTime start = f.clock.now();
    auto source = std::make_shared<PoolStartedSource>();
    source->stream = std::make_shared<ScriptedStream>(
        f.clock,
        QList<ScreenCaptureStreamFrame> {{tall.copy(0, 100, 320, 240), start.addMSecs(100)},
                                         {tall.copy(0, 200, 320, 240), start.addMSecs(200)}},
        false);
    ToolContext context = f.toolContext();
    context.frameSource = source;
    QThreadPool& global = *QThreadPool::globalInstance();
    const int threads = global.maxThreadCount();
    global.setMaxThreadCount(1);
    const ScreenCaptureResponse response = awaitValue(ScreenCaptureTool::captureScreens(context, CaptureToolFixture::burst(8), {}));
    global.setMaxThreadCount(threads);
    EXPECT_GE(response.screenshots.size(), 2);
}


// In a Wayland session each grab is a Screenshot portal call: one request for the screen
// takes one portal shot, also with the frame source the assistant's context carries and
// for a session going on from its seed, where X11 would watch the scroll.
TEST(ScreenCaptureTool, OnWaylandARequestIsOnePortalScreenshot)
{
    CaptureToolFixture f;
    ScreenshotPortal portal(f.root.path());
    ASSERT_TRUE(portal.ready()) << "dbus-daemon is missing";
    PlatformServices services = f.capture.root.services();
    services.screenGrabber = std::make_shared<PortalScreenGrabber>(*portal.client, 5s);
    services.screenshotTool.reset();
    auto service = std::make_shared<ScreenCaptureService>(services);
    ToolContext context = f.context();
    context.screenCapture = service;
    context.frameSource = std::make_shared<ServiceFrameSource>(service);
    EXPECT_FALSE(service->allowsRepeatedGrabs());

    const ScreenCaptureResponse response = awaitValue(ScreenCaptureTool::captureScreens(context, CaptureToolFixture::burst(8)));
    ASSERT_EQ(response.screenshots.size(), 1);
    EXPECT_EQ(response.stopReason, ScreenCaptureResponse::singleFrame);
    EXPECT_EQ(response.screenshots[0].image.size(), QSize(320, 240));
    EXPECT_EQ(portal.screenshots(), 1);

    const ScreenCaptureResponse continued =
        awaitValue(ScreenCaptureTool::captureScreensContinuing(context, response.screenshots[0], CaptureToolFixture::burst(8)));
    EXPECT_EQ(continued.screenshots.size(), 1);
    EXPECT_EQ(portal.screenshots(), 1) << "the seed is the session";
}

TEST(ScreenCaptureTool, RunsThroughTheRuntimeWithItsFailureRow)
{
    CaptureToolFixture f;
    f.capture.screen->setGrabFailure(QStringLiteral("grab failed"));
    ScreenCaptureRequest request = ScreenCaptureRequest{};
    const ToolResult failed = awaitValue(ToolRuntime::execute(f.toolContext(), ToolCall{.name = ToolName::captureScreen, .arguments = request}));
    ASSERT_TRUE(failed.failure);
    EXPECT_FALSE(failed.payload);

    f.capture.screen->setGrabFailure(std::nullopt);
    f.grabs({1});
    request.mode = ScreenCaptureMode::single;
    const ToolResult taken = awaitValue(ToolRuntime::execute(f.toolContext(), ToolCall{.name = ToolName::captureScreen, .arguments = request}));
    ASSERT_TRUE(taken.payload) << taken.errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(std::get<ScreenCaptureResponse>(*taken.payload).screenshots.size(), 1);
}
