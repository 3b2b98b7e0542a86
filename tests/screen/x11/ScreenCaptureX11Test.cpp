/*
 * Runs the screen capture service against a private X server with real windows and compares the
 * results with pixels that a helper program painted. A test first calls startDisplay, which starts
 * the server and builds the service on real X11 facilities, and then opens windows whose printed
 * ids and process ids it uses as capture targets. Region selection and clipboard ownership run in
 * a separate probe process, which the tests steer through fake input and whose outcome they read
 * from its standard output. The fixture keeps a display connection of its own for that input and
 * for looking at the overlay, apart from the connection the services share.
 */
#include "../ScreenCaptureTestSupport.h"

#include "llm/LogCapture.h"
#include "platform/linux/OverlayRegionSelector.h"
#include "platform/linux/ProcessScreenshotTool.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11PointerLocation.h"
#include "platform/linux/x11/X11ScreenCapturePermission.h"
#include "platform/linux/x11/X11ScreenGrabber.h"
#include "platform/linux/x11/X11ShareableContent.h"
#include "platform/linux/x11/XTestSyntheticInput.h"
#include "support/AwaitTask.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThreadPool>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Kind = ScreenCaptureError::Kind;

// Returns the next complete line without its newline, or an empty string when none came before the
// deadline or the process ended. Callers lean on the empty result: toUInt turns it into window id
// 0, and a comparison with an expected line fails.
QString readLine(QProcess* process, std::chrono::milliseconds timeout = 30s)
{
    // The deadline covers the whole wait, while each pass blocks for at most 50 ms, so an exit of
    // the process is noticed early.
    QDeadlineTimer deadline(timeout);
    while (!process->canReadLine() && !deadline.hasExpired() && process->state() == QProcess::Running)
        process->waitForReadyRead(50);
    // Checked again after the loop, because a process that has already exited may have left a full
    // line in the buffer.
    return process->canReadLine() ? QString::fromUtf8(process->readLine()).trimmed() : QString();
}

// A running pattern program together with the window it reported. If the program could not be
// started, process stays null and both ids stay 0.
struct PatternWindow {
    QProcess* process = nullptr;
    quint32 windowID = 0;
    qint64 pid = 0;
};

// Screen capture on a private X display, the real X11 facilities in place of the simulated ones.
// Every wait ends on what the display shows, with deadlines generous enough for a loaded machine.
class ScreenCaptureX11 : public ::testing::Test {
protected:
    // Tests call this themselves instead of relying on SetUp, because each chooses whether a
    // window manager and a compositor run.
    void startDisplay(X11TestSession::Options options)
    {
        session = std::make_unique<X11TestSession>(options);
        QString error;
        ASSERT_TRUE(session->start(&error)) << error.toStdString();
        // Must come before any connection is opened: XOpenDisplay(nullptr) below takes the display
        // from this process's environment.
        session->exportToCurrentProcess();
        // One connection is shared by the permission, window list, grabber, pointer and input
        // services. It closes when the last holder lets go of it.
        auto connection = std::make_shared<X11Connection>();
        PlatformServices& services = root.services();
        services.screenCapturePermission = std::make_shared<X11ScreenCapturePermission>(connection);
        services.shareableContent = std::make_shared<X11ShareableContent>(connection);
        services.screenGrabber = std::make_shared<X11ScreenGrabber>(connection);
        services.pointerLocation = std::make_shared<X11PointerLocation>(connection);
        services.screenshotTool = std::make_shared<ProcessScreenshotTool>();
        services.syntheticInput = std::make_shared<XTestSyntheticInput>(connection);
        service = std::make_unique<ScreenCaptureService>(services);
        // A second client connection for the test itself. The overlay's grabs and focus belong to
        // the probe's client, so they can be observed and disturbed from here.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
        // Finished background work still holds the X connection (a future's watcher waits for
        // deletion, a pooled task for its thread): it goes now, while the server still runs.
        QThreadPool::globalInstance()->waitForDone(30000);
        // Deferred deletions normally wait for an event loop, and none is running here, so they
        // are delivered by hand. This follows the pool wait, so that deletions posted by finishing
        // tasks are included.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A window painting the test pattern (or a solid colour), listed once it is painted.
    PatternWindow openWindow(QRect geometry, const QString& colour = {})
    {
        // The order matches the pattern program's command line: x, y, width, height.
        QStringList arguments{QString::number(geometry.x()), QString::number(geometry.y()),
                              QString::number(geometry.width()), QString::number(geometry.height())};
        // The fifth argument is left out for the pattern, since its mere presence switches the
        // program to a solid colour.
        if (!colour.isEmpty())
            arguments.append(colour);
        QString error;
        PatternWindow window;
        window.process = session->startProgram(QStringLiteral(ORVANE_PATTERN_WINDOW), arguments, &error);
        EXPECT_NE(window.process, nullptr) << error.toStdString();
        if (!window.process)
            return window;
        // The program prints its id after the first complete expose has been painted, so reading
        // this line also waits for the picture.
        window.windowID = readLine(window.process).toUInt();
        window.pid = window.process->processId();
        EXPECT_NE(window.windowID, 0u);
        // Painted does not yet mean listed: the window list is polled until it shows the window as
        // on screen, so that a capture by pid can find it.
        EXPECT_TRUE(waitUntil([&] { return bool(listed(window.windowID)); }, 30s));
        return window;
    }

    // Takes a fresh window list on each call, so it can be polled. A window that is listed but not
    // on screen counts as absent.
    std::optional<ShareableWindow> listed(quint32 windowID)
    {
        for (const ShareableWindow& window : root.services().shareableContent->current().windows)
            if (window.windowID == windowID && window.onScreen)
                return window;
        return std::nullopt;
    }

    // Presses and releases one key as if typed on the keyboard. XTest takes key codes, so the
    // symbol is first looked up in the server's keymap, and the final sync makes sure the server
    // has handled both events on return.
    void fakeKey(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(display, key);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
    }

    // True once an override-redirect window covers the whole screen and has the focus.
    bool overlayIsShown()
    {
        // The query covers the root's direct children, which is where an override-redirect window
        // stays, as window managers do not reparent it.
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        bool shown = false;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                // 1920x1080 is the size of the whole test display. The focus must be on this same
                // window, or a key sent next could miss the overlay.
                if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect
                    && attributes.map_state == IsViewable && attributes.width == 1920 && attributes.height == 1080
                    && focus == children[i])
                    shown = true;
            }
            // Xlib allocates the child list, and the caller has to free it.
            if (children)
                XFree(children);
        }
        return shown;
    }

    // True while another client holds the keyboard: our own grab is refused then. A grab of ours
    // that succeeds is given back at once.
    bool keyboardIsGrabbed()
    {
        // The result tells who holds the keyboard: AlreadyGrabbed means another client does, while
        // other refusals count as not grabbed.
        const int result = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (result == GrabSuccess)
            XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        return result == AlreadyGrabbed;
    }

    // Declared first so it goes last: the X connections below close while the server still runs.
    std::unique_ptr<X11TestSession> session;
    // Holds the data folder and the table of platform services, in which a test can replace a
    // single service.
    TempDataRoot root;
    std::unique_ptr<ScreenCaptureService> service;
    Display* display = nullptr;
};

} // namespace

// Checks the window list, the three ways to name a capture target, and a click, all against one
// window under a window manager.
TEST_F(ScreenCaptureX11, WindowsAndDisplaysOfARealServer)
{
    startDisplay({.windowManager = true});
    const PatternWindow pattern = openWindow(QRect(100, 150, 300, 200));
    const std::optional<ShareableWindow> listedWindow = listed(pattern.windowID);
    ASSERT_TRUE(listedWindow);
    // The pattern program writes its own pid into _NET_WM_PID, so the listed owner can be compared
    // with the process started here.
    EXPECT_EQ(listedWindow->ownerProcessID, pattern.pid);
    EXPECT_EQ(listedWindow->layer, 0);
    EXPECT_EQ(listedWindow->frame.size(), QSizeF(300, 200));
    // The position is taken from the list and not from the asked 100,150, because a window manager
    // may shift the client area to make room for decorations.
    const QRect frame = listedWindow->frame.toRect();

    // By pid: the client area alone, pixel for pixel.
    const CapturedScreenshot byPid = awaitValue(service->captureVisibleContext(pattern.pid, service->screenshotStorageFolder()));
    // The filed image is read back and brought to RGB32, so that a different pixel format in the
    // file does not count as a difference.
    EXPECT_EQ(QImage(byPid.filePath).convertToFormat(QImage::Format_RGB32), testPattern(300, 200));
    EXPECT_EQ(byPid.capturedFrame, listedWindow->frame);

    // Without a pid: the whole display, the pattern where the window is.
    const CapturedScreenshot whole = awaitValue(service->captureVisibleContext(std::nullopt, service->screenshotStorageFolder()));
    EXPECT_EQ(whole.image.size(), QSize(1920, 1080));
    EXPECT_EQ(whole.image.copy(frame), testPattern(300, 200));

    const CapturedScreenshot byID = awaitValue(service->captureWindow(pattern.windowID, pattern.pid, service->screenshotStorageFolder()));
    EXPECT_EQ(byID.image, testPattern(300, 200));
    // The id is right but the pid is one off, so the capture must fail instead of filing a window
    // that belongs to someone else.
    EXPECT_EQ(errorKind(awaitTask(service->captureWindow(pattern.windowID, pattern.pid + 1, service->screenshotStorageFolder())).error),
              Kind::captureFailed);

    // A click at a screen point reaches the window under it.
    ASSERT_TRUE(service->clickScreenPoint(QPointF(frame.x() + 10.7, frame.y() + 20.2)));
    // The fractions check the rounding: 10.7 and 20.2 past the window's corner arrive as 10 and
    // 20, so points are cut down to the pixel that contains them. Rounding to the nearest would
    // give 11.
    EXPECT_EQ(readLine(pattern.process), QStringLiteral("press 10 20"));
}

// Follows a stream from its start through a window that vanishes to its stop, and checks the three
// log lines this leaves.
TEST_F(ScreenCaptureX11, AStreamOfAWindowEndsWhenTheWindowCloses)
{
    startDisplay({.windowManager = true});
    const PatternWindow pattern = openWindow(QRect(200, 200, 160, 120));
    // Checks wait until the log is taken: a failure reported while it is captured would be lost.
    LogCapture log;
    // Asks for 12 frames a second, the number that comes back as fps=12 in the log line.
    std::shared_ptr<ScreenCaptureStreamSession> stream = awaitValue(service->startContinuousCapture(pattern.pid, 12));
    QList<QSize> frameSizes;
    for (int i = 0; i < 3; ++i) {
        // A missing frame is recorded as an invalid size, so the comparison further down fails
        // without a null frame being read.
        const std::optional<ScreenCaptureStreamFrame> frame = stream->nextFrame(30s);
        frameSizes.append(frame ? frame->image.size() : QSize());
    }
    // Killing the client makes the server close its connection and destroy its window, with no
    // goodbye from the program.
    pattern.process->kill();
    pattern.process->waitForFinished(30000);
    // Frames already taken may still come, then the frames end.
    const bool ended = waitUntil([&] { stream->nextFrame(100ms); return stream->hasEnded(); }, 30s);
    // Stopping comes after the stream has ended by itself, and before the log is read, so the
    // stopped line is included.
    awaitValue(stream->stop());
    const QStringList lines = log.linesStartingWith(QStringLiteral("screenCapture stream"));
    EXPECT_EQ(frameSizes, QList<QSize>(3, QSize(160, 120)));
    EXPECT_TRUE(ended);
    // Asserted, because the checks below index the three lines.
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("screenCapture stream started pid=%1 fps=12 size=160x120").arg(pattern.pid));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("screenCapture stream error message=")));
    EXPECT_EQ(lines[2], QStringLiteral("screenCapture stream stopped"));
}

// The two windows overlap, and the same spot is compared in the display's picture and in the
// covered window's own picture.
TEST_F(ScreenCaptureX11, UnderACompositorACoveredWindowComesOutWithoutItsCover)
{
    startDisplay({.windowManager = true, .compositor = true});
    const PatternWindow pattern = openWindow(QRect(100, 100, 300, 200));
    // Opened second, so that it lies above the pattern. As asked, the pattern spans x 100 to 399
    // and y 100 to 299, the cover x 250 to 549 and y 150 to 449, so they share 150 by 150 pixels.
    const PatternWindow cover = openWindow(QRect(250, 150, 300, 300), QStringLiteral("ff0000"));
    // The cover is on top in the root's picture, once the compositor has painted it there...
    const QRect coverFrame = listed(cover.windowID)->frame.toRect();
    const ShareableDisplay screen = root.services().shareableContent->current().displays.value(0);
    // A listed window may not be composited yet, so the display is grabbed repeatedly until the
    // cover's centre is pure red.
    EXPECT_TRUE(waitUntil([&] {
        return root.services().screenGrabber->grabDisplay(screen, screen.pixelSize, false).pixel(coverFrame.center())
            == qRgb(255, 0, 0);
    }, 30s));
    const CapturedScreenshot whole = awaitValue(service->captureVisibleContext(std::nullopt, service->screenshotStorageFolder()));
    EXPECT_EQ(whole.image.pixel(coverFrame.center()), qRgb(255, 0, 0));
    // ...but the window's own picture has none of it.
    const CapturedScreenshot shot = awaitValue(service->captureVisibleContext(pattern.pid, service->screenshotStorageFolder()));
    // The full 300x200 pattern must match, including the part under the cover.
    EXPECT_EQ(shot.image, testPattern(300, 200));
}

// Covers the screenshot tool in two situations: its picture of a black display is rejected, and
// its picture of a display with content is accepted when direct grabs fail.
TEST_F(ScreenCaptureX11, TheToolFilesTheDisplayWhenGrabsFailAndABlackDisplayIsRefused)
{
    startDisplay({});
    // A black root, as a locked or blocked screen shows.
    XSetWindowBackground(display, DefaultRootWindow(display), BlackPixel(display, DefaultScreen(display)));
    // Setting the background does not repaint the root by itself, and clearing the window fills it
    // with the new colour.
    XClearWindow(display, DefaultRootWindow(display));
    XSync(display, False);
    {
        SCOPED_TRACE("black display");
        LogCapture log;
        const auto outcome = awaitTask(service->captureVisibleContext(std::nullopt, service->screenshotStorageFolder()));
        const QStringList lines = log.linesStartingWith(QStringLiteral("screenCapture systemTool rejected"));
        EXPECT_EQ(errorKind(outcome.error), Kind::blankFrame);
        // A rejected picture must not stay behind in the storage folder.
        EXPECT_TRUE(QDir(service->screenshotStorageFolder()).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(lines.size(), 1);
    }
    // Gives the display some content, so that the next picture is not blank. With no window
    // manager running it sits exactly at 0,0.
    openWindow(QRect(0, 0, 300, 200));
    auto failingGrabs = std::make_shared<SimulatedScreen>();
    failingGrabs->setGrabFailure(QStringLiteral("grab refused"));
    root.services().screenGrabber = failingGrabs;
    // Built after the grabber was replaced, so that this service works with the failing one.
    ScreenCaptureService withTool(root.services());
    LogCapture log;
    const auto withToolOutcome = awaitTask(withTool.captureVisibleContext(std::nullopt, withTool.screenshotStorageFolder()));
    // The provider in the log line proves the picture came from the tool and not from a direct
    // grab.
    const QStringList lines = log.linesStartingWith(QStringLiteral("screenCapture completed provider=screencaptureFallback"));
    ASSERT_FALSE(withToolOutcome.failed()) << ScreenCaptureError::describe(withToolOutcome.error).toStdString();
    const CapturedScreenshot& shot = *withToolOutcome.value;
    EXPECT_EQ(shot.image.size(), QSize(1920, 1080));
    QImage corner = shot.image.copy(0, 0, 300, 200).convertToFormat(QImage::Format_RGB32);
    // The tool's PNG names its colour space (sRGB); only the pixels are compared.
    corner.setColorSpace(QColorSpace());
    EXPECT_EQ(corner, testPattern(300, 200));
    // Mode 0600 lets the owner alone read the screenshot.
    EXPECT_EQ(TempDataRoot::mode(shot.filePath), 0600);
    EXPECT_EQ(lines.size(), 1);
}

// Drives the real overlay twice, first with a drag and then with Escape.
TEST_F(ScreenCaptureX11, TheOverlayCutsOutADraggedRegionOrCancelsOnEscape)
{
    startDisplay({});
    openWindow(QRect(100, 100, 300, 200));
    const QString folder = root.filePath(QStringLiteral("regions"));
    // Returns once the overlay is visible and focused. Input sent earlier would go to whatever
    // lies under the pointer.
    const auto startProbe = [&] {
        QString error;
        QProcess* probe = session->startProgram(QStringLiteral(ORVANE_SCREEN_CAPTURE_PROBE), {QStringLiteral("region"), folder}, &error);
        EXPECT_NE(probe, nullptr) << error.toStdString();
        EXPECT_TRUE(waitUntil([&] { return overlayIsShown(); }, 30s));
        return probe;
    };

    QProcess* probe = startProbe();
    ASSERT_NE(probe, nullptr);
    XTestFakeMotionEvent(display, -1, 120, 130, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    // Moves in four steps of 25,20, as a hand would, from 120,130 through 145,150 to 220,210. The
    // release there leaves a region 220 - 120 = 100 wide and 210 - 130 = 80 high.
    for (int step = 1; step <= 4; ++step)
        XTestFakeMotionEvent(display, -1, 120 + step * 25, 130 + step * 20, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    const QStringList captured = readLine(probe, 30s).split(QLatin1Char(' '));
    // Three parts are expected: the word, the path and the size. Asserted because they are indexed
    // below.
    ASSERT_EQ(captured.size(), 3) << captured.join(' ').toStdString();
    EXPECT_EQ(captured[0], QStringLiteral("captured"));
    EXPECT_EQ(captured[2], QStringLiteral("100x80"));
    // The window starts at 100,100, so a drag from 120,130 begins 20,30 inside the pattern.
    EXPECT_EQ(QImage(captured[1]).convertToFormat(QImage::Format_RGB32), testPattern(300, 200).copy(20, 30, 100, 80));
    EXPECT_EQ(TempDataRoot::mode(captured[1]), 0600);

    probe = startProbe();
    ASSERT_NE(probe, nullptr);
    fakeKey(XK_Escape);
    EXPECT_EQ(readLine(probe, 30s), QStringLiteral("failed ") + ScreenCaptureError(Kind::captureCancelled).errorDescription());
    // The folder still holds just the file from the drag, so the cancelled run added nothing.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(captured[1]).fileName()});
}

// Another client moving the focus away (as a keyboard grab by another client also does)
// leaves the user without the selection: it ends as cancelled, nothing is filed.
TEST_F(ScreenCaptureX11, TheOverlayEndsWhenAnotherClientTakesTheFocus)
{
    startDisplay({});
    const PatternWindow other = openWindow(QRect(100, 100, 300, 200));
    // Id 0 is X's None, and giving the focus to None would not hand it to another client.
    ASSERT_NE(other.windowID, 0u);
    const QString folder = root.filePath(QStringLiteral("regions"));
    QString error;
    QProcess* probe = session->startProgram(QStringLiteral(ORVANE_SCREEN_CAPTURE_PROBE), {QStringLiteral("region"), folder}, &error);
    ASSERT_NE(probe, nullptr) << error.toStdString();
    // The overlay's keyboard grab moves the focus back to it: the focus is taken once it holds it.
    ASSERT_TRUE(waitUntil([&] { return overlayIsShown() && keyboardIsGrabbed(); }, 30s));
    // The request comes from this connection, so to the probe it is a different client that takes
    // the focus.
    XSetInputFocus(display, other.windowID, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(readLine(probe, 30s), QStringLiteral("failed ") + ScreenCaptureError(Kind::captureCancelled).errorDescription());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

// On X11 the clipboard's content is served by the program that owns it, so the probe has to stay
// alive while xclip asks for each format.
TEST_F(ScreenCaptureX11, ACopiedScreenshotOffersPngAndTiffToOtherPrograms)
{
    startDisplay({});
    const CapturedScreenshot shot = service->persistCapturedImage(testPattern(64, 48), service->screenshotStorageFolder(), std::nullopt);
    QString error;
    QProcess* probe = session->startProgram(QStringLiteral(ORVANE_SCREEN_CAPTURE_PROBE), {QStringLiteral("copy"), shot.filePath}, &error);
    ASSERT_NE(probe, nullptr) << error.toStdString();
    // Waits until the clipboard is filled, or xclip could ask before there is an owner.
    ASSERT_EQ(readLine(probe, 30s), QStringLiteral("copied"));
    const auto xclip = [&](const QString& target) {
        QProcess process;
        // Points xclip at the private display, so that it does not read another session's
        // clipboard.
        process.setProcessEnvironment(session->environment());
        process.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target, QStringLiteral("-o")});
        EXPECT_TRUE(process.waitForFinished(10000));
        return process.readAllStandardOutput();
    };
    // TARGETS is the selection's list of offered formats, which xclip prints one to a line.
    const QList<QByteArray> targets = xclip(QStringLiteral("TARGETS")).split('\n');
    EXPECT_TRUE(targets.contains("image/png")) << xclip(QStringLiteral("TARGETS")).toStdString();
    EXPECT_TRUE(targets.contains("image/tiff"));
    // The PNG must be the file's own bytes, while the TIFF is encoded separately and is compared
    // by its pixels.
    EXPECT_EQ(xclip(QStringLiteral("image/png")), TempDataRoot::readFile(shot.filePath));
    EXPECT_EQ(QImage::fromData(xclip(QStringLiteral("image/tiff")), "TIFF").convertToFormat(QImage::Format_RGB32), testPattern(64, 48));
    // The probe quits when its standard input closes, which ends its hold on the clipboard.
    probe->closeWriteChannel();
}
