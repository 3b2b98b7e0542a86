/*
 * Runs the key frame burst over real X11 captures of a child window that either scrolls or stays
 * still. SetUp puts the X11 services into the data root's service set, which both the capture
 * service and the burst are built from, and waits until the window is listed on screen. Each test
 * calls runBurst, which takes a seed screenshot, runs the burst on a worker thread and returns its
 * response once the worker has finished. The tests then compare the stop reason, the returned
 * paths and the files on disk.
 */
#include "platform/PrivateFiles.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11ScreenCapturePermission.h"
#include "platform/linux/x11/X11ScreenGrabber.h"
#include "platform/linux/x11/X11ShareableContent.h"
#include "screen/KeyFrameScreenshotBurst.h"
#include "screen/ScreenCaptureResponse.h"
#include "screen/ScreenCaptureService.h"
#include "support/AwaitTask.h"
#include "support/SharedDebugLog.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <future>

namespace {

using namespace std::chrono_literals;

// The store's screenshot session over real X11 grabs on a private display: a window
// scrolls a tall page (or stays still) while the burst watches its frame stream.
class KeyFrameBurstX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<X11TestSession>();
        QString error;
        ASSERT_TRUE(session->start(&error)) << error.toStdString();
        session->exportToCurrentProcess();
        auto connection = std::make_shared<X11Connection>();
        // A reference, so these assignments change the set that runBurst later hands to the burst.
        // The clock's empty deleter keeps the shared pointer from destroying the system clock,
        // which the fixture does not own.
        PlatformServices& services = root.services();
        // Stream frames carry wall-clock times; the burst's deadlines must count on the same clock.
        services.clock = std::shared_ptr<Clock>(&Clock::system(), [](Clock*) {});
        services.screenCapturePermission = std::make_shared<X11ScreenCapturePermission>(connection);
        services.shareableContent = std::make_shared<X11ShareableContent>(connection);
        services.screenGrabber = std::make_shared<X11ScreenGrabber>(connection);
        service = std::make_unique<ScreenCaptureService>(services);

        // The size given here is the one the scroll test expects of every saved image. The program
        // prints its window id as its first line.
        window = session->startProgram(QStringLiteral(ORVANE_SCROLLING_PAGE_WINDOW), {"640", "480"}, &error);
        ASSERT_NE(window, nullptr) << error.toStdString();
        QDeadlineTimer deadline(30s);
        while (!window->canReadLine() && !deadline.hasExpired())
            window->waitForReadyRead(50);
        ASSERT_TRUE(window->canReadLine());
        const quint32 windowID = window->readLine().trimmed().toUInt();
        // Having an id does not mean the window is mapped yet, and the seed screenshot needs it
        // visible.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const ShareableWindow& w : services.shareableContent->current().windows)
                    if (w.windowID == windowID && w.onScreen)
                        return true;
                return false;
            },
            30s));
    }
    void TearDown() override
    {
        // Pool tasks finish first, so deletions they post are already queued. Deferred deletes
        // normally wait for an event loop, which is not running here, so they are delivered by
        // hand while the X connections still exist.
        QThreadPool::globalInstance()->waitForDone(30000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static ScreenCaptureRequest request(qint64 pid)
    {
        // The limits nest: 1.5 s without movement and 4 s for the first movement both fit well
        // inside the 60 s cap, which in turn is shorter than the 90 s runBurst waits.
        ScreenCaptureRequest r;
        r.mode = ScreenCaptureMode::automatic;
        r.preferredProcessID = qint32(pid);
        r.maxFrames = 60;
        r.interCaptureDelayMs = 120;
        r.stableFrameThreshold = 3;
        r.initialActivityWindowMs = 4000;
        r.inactivityTimeoutMs = 1500;
        r.maxDurationMs = 60000;
        r.stopOnInactivity = true;
        return r;
    }

    // A seed screenshot of the window, then the burst on a worker while this thread serves
    // the main-thread calls it makes.
    ScreenshotBurst::Response runBurst(bool scroll, QStringList* reported)
    {
        // Checks in this method are EXPECT, not ASSERT, because GoogleTest's fatal assertions only
        // compile in functions returning void.
        const QString folder = service->screenshotStorageFolder();
        EXPECT_TRUE(PrivateFiles::ensureFolder(folder));
        const CapturedScreenshot seed = awaitValue(service->captureVisibleContext(window->processId(), folder));
        KeyFrameScreenshotBurst burst(root.services());
        std::atomic<bool> cancelled = false;
        std::mutex mutex;
        // The async policy matters: a deferred future never becomes ready and would run the burst
        // on this thread inside get(). The lambdas hold references to locals, which is sound
        // because get() joins the worker before they go out of scope.
        auto running = std::async(std::launch::async, [&] {
            return burst.continueFrom(seed.filePath, request(window->processId()), [&](const QString& path) {
                std::lock_guard lock(mutex);
                reported->append(path);
            }, cancelled);
        });
        if (scroll) {
            // Scrolling starts once the burst watches the stream.
            EXPECT_TRUE(waitUntil([&] { return !log.linesWith(QStringLiteral("continuous session started")).isEmpty(); }, 60s));
            window->write("scroll\n");
            window->waitForBytesWritten(5000);
        }
        EXPECT_TRUE(waitUntil([&] { return running.wait_for(0s) == std::future_status::ready; }, 90s));
        // Has no effect on a burst that has ended. After a timeout it asks the running one to
        // stop, since get() blocks until it does.
        cancelled = true;
        return running.get();
    }

    // Declared first so it goes last: the X connections below close while the server still runs.
    std::unique_ptr<X11TestSession> session;
    SharedDebugLog log;
    TempDataRoot root;
    std::unique_ptr<ScreenCaptureService> service;
    // Started through the session and never deleted by the fixture.
    QProcess* window = nullptr;
};

} // namespace

TEST_F(KeyFrameBurstX11, AScrollKeepsKeyFramesUntilTheUserStops)
{
    QStringList reported;
    const ScreenshotBurst::Response response = runBurst(true, &reported);
    // The burst stops by itself after the scroll ends; runBurst sets the cancel flag only after
    // its wait is over.
    EXPECT_EQ(response.stopReason, ScreenCaptureResponse::visualIdleTimeout);
    ASSERT_GE(response.screenshots.size(), 3) << response.screenshots.join(' ').toStdString();
    // The first screenshot is the seed, which the burst was given and does not report, so only the
    // later paths match.
    EXPECT_EQ(reported, response.screenshots.mid(1));
    for (const QString& path : response.screenshots) {
        SCOPED_TRACE(path.toStdString());
        // The mask keeps the read, write and execute bits of owner, user, group and other. The
        // expected value is 0x6600: read and write for the owner, who is also the current user,
        // and nothing for group or other.
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // An image that fails to load has size 0 by 0, so this also proves the file is readable.
        EXPECT_EQ(QImage(path).size(), QSize(640, 480));
    }
}

TEST_F(KeyFrameBurstX11, AStillWindowEndsAtTheFirstActivityDeadlineWithNothingSaved)
{
    QStringList reported;
    const ScreenshotBurst::Response response = runBurst(false, &reported);
    EXPECT_EQ(response.stopReason, ScreenCaptureResponse::noVisualMovement);
    EXPECT_EQ(response.screenshots.size(), 1);
    EXPECT_TRUE(reported.isEmpty());
    // Counts the files themselves, so a frame written to disk but missing from the response would
    // also fail the test.
    EXPECT_EQ(QDir(QFileInfo(response.screenshots[0]).absolutePath()).entryList(QDir::Files).size(), 1);
}
