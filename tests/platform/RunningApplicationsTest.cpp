/*
 * Tests the lookup of the front application in three settings: a plain table of window classes, a
 * private X server, and a scripted desktop. In the X11 tests the test's own connection makes
 * windows and writes the root's active-window property, while the backend under test is given the
 * same server by name. XDesktop holds that setup, and its start() must succeed before a window is
 * made. Answers come in synchronous, already known and asynchronous forms, and the tests compare
 * them with one another. A sleeping child process stands for another application that can be ended
 * at will.
 */
#include "platform/RunningApplications.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "support/AwaitTask.h"
#include "support/MainThreadPing.h"
#include "support/WaitUntil.h"
#include "support/X11ServerPause.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

// Last: the X headers define macros that clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

TEST(RunningApplications, BundleIdentifiersComeFromTheWindowClassTable)
{
    // A class with a known identifier gets it, "Gnome-terminal" comes back in lower case, and a
    // class of blanks gives no identifier instead of an empty one.
    const struct {
        const char* windowClass;
        std::optional<QString> bundle;
    } cases[] = {
        {"Google-chrome", QStringLiteral("com.google.Chrome")},
        {"firefox", QStringLiteral("org.mozilla.firefox")},
        {"Code", QStringLiteral("com.microsoft.VSCode")},
        {"Gnome-terminal", QStringLiteral("gnome-terminal")},
        {"  ", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.windowClass);
        EXPECT_EQ(RunningApplications::bundleIdentifierForWindowClass(QString::fromLatin1(row.windowClass)), row.bundle);
    }
}

namespace {

// A top-level window that names its process and class.
Window namedWindow(Display* display, qint64 pid, const char* windowClass)
{
    // The window stays unmapped: its properties can be read all the same, but it cannot take the
    // input focus until it is mapped.
    const Window made = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    // Xlib takes format 32 data as an array of long, which is 8 bytes on 64-bit Linux. Passing the
    // address of a 4-byte integer would make it read past the value.
    const unsigned long value = static_cast<unsigned long>(pid);
    XChangeProperty(display, made, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&value), 1);
    // WM_CLASS is two strings, instance and class, each with its own terminator: "Mine" becomes 10
    // bytes, "Mine", zero, "Mine", zero. The length therefore comes from the array, as strlen
    // would stop after the first string.
    const QByteArray classes = QByteArray(windowClass) + '\0' + windowClass + '\0';
    XChangeProperty(display, made, XA_WM_CLASS, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(classes.constData()),
        int(classes.size()));
    // The last property change may still wait in Xlib's buffer here; the XSync in makeActive sends
    // it. The window lives until the connection closes.
    return made;
}

// A private X server, another process (a sleeper) and a connection of the test's own.
struct XDesktop {
    // Declared first and so destroyed last: the connection is closed and the child reaped while
    // the server is still up.
    X11TestSession session {X11TestSession::Options {.sessionBus = false}};
    QProcess child;
    Display* display = nullptr;

    ::testing::AssertionResult start()
    {
        QString error;
        if (!session.start(&error))
            return ::testing::AssertionFailure() << error.toStdString();
        // The sleeper outlasts the test but ends by itself after 30 seconds if nobody kills it.
        // Its pid can be read only once it has started, hence the wait.
        child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        if (!child.waitForStarted(5000))
            return ::testing::AssertionFailure() << "the other process did not start";
        display = XOpenDisplay(session.display().toLocal8Bit().constData());
        // The << binds tighter than the ?:, so the message goes to the failure alone.
        return display ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no connection to the server";
    }
    // Plays the window manager's part by writing the active window on the root. XSync returns once
    // the server has processed the change, which does not mean that another connection has read
    // its notification yet.
    void makeActive(Window window)
    {
        // Window is itself an unsigned long, so its address fits format 32 without a conversion.
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
            PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(display, False);
    }
    ~XDesktop()
    {
        // Still null when start() failed early, and XCloseDisplay does not accept null.
        if (display)
            XCloseDisplay(display);
        // A test may have ended the child already; then there is nothing left to kill or wait for.
        child.kill();
        child.waitForFinished(5000);
    }
};

} // namespace

// The front application is looked up again only when the active window changes: switching
// back and forth between two windows, and to a window of the same process, is seen each time.
TEST(X11RunningApplications, TheFrontFollowsTheActiveWindowBackAndForth)
{
    XDesktop desktop;
    ASSERT_TRUE(desktop.start());
    QProcess& child = desktop.child;
    const auto window = [&](qint64 pid, const char* windowClass) { return namedWindow(desktop.display, pid, windowClass); };
    const qint64 own = QCoreApplication::applicationPid();
    const Window mine = window(own, "Mine");
    const Window theirs = window(child.processId(), "Theirs");
    // Same process as the first window but another class: an answer kept per process instead of
    // per window would still say "Mine" here.
    const Window mineAgain = window(own, "MineAgain");
    X11RunningApplications applications(desktop.session.display().toLocal8Bit());
    const struct {
        Window active;
        qint64 pid;
        const char* windowClass;
    } steps[] = {{mine, own, "Mine"}, {theirs, child.processId(), "Theirs"}, {mine, own, "Mine"}, {mineAgain, own, "MineAgain"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.windowClass);
        // Nothing waits for the notification after this, so frontmost() itself has to catch up
        // with the change.
        desktop.makeActive(step.active);
        // The second pass asks again with nothing changed, so an answer kept from the first must
        // still be right.
        for (int twice = 0; twice < 2; ++twice) {
            const auto front = applications.frontmost();
            ASSERT_TRUE(front.has_value());
            EXPECT_EQ(front->processIdentifier, step.pid);
            EXPECT_EQ(front->windowClass, QString::fromLatin1(step.windowClass));
        }
        // The asynchronous form reads on a thread of its own and agrees.
        EXPECT_EQ(awaitValue(applications.frontmostAsync()), applications.frontmost());
        EXPECT_EQ(awaitValue(applications.frontmostProcessIdentifierAsync()), step.pid);
        EXPECT_TRUE(awaitValue(applications.isFrontmostAsync(step.pid)));
    }
}

// Once looked up, the front application is known from the root's property changes alone:
// it is answered with the server stopped, a change of the active window is never answered
// from before it, and without an active window (the focus's window) only a look can tell.
TEST(X11RunningApplications, TheFrontIsKnownFromTheRootsChangesWithoutARoundTrip)
{
    using Known = std::optional<std::optional<qint64>>;
    XDesktop desktop;
    ASSERT_TRUE(desktop.start());
    QProcess& child = desktop.child;
    const qint64 own = QCoreApplication::applicationPid();
    const Window mine = namedWindow(desktop.display, own, "Mine");
    const Window theirs = namedWindow(desktop.display, child.processId(), "Theirs");
    X11RunningApplications applications(desktop.session.display().toLocal8Bit());
    desktop.makeActive(mine);
    // The outer optional tells whether the answer is known, the inner one whether anything is in
    // front. Comparing with nullopt tests the outer one: a look is needed.
    EXPECT_EQ(applications.knownFrontmostProcessIdentifier(), std::nullopt) << "known before any look";
    const std::optional<RunningApplication> described = applications.frontmost();
    ASSERT_TRUE(described && described->processIdentifier == own);
    {
        X11ServerPause pause(pid_t(desktop.session.serverProcessId()), std::chrono::seconds(2));
        EXPECT_EQ(applications.knownFrontmostProcessIdentifier(), Known(own));
        EXPECT_EQ(applications.knownFrontmost(), std::optional<std::optional<RunningApplication>>(described));
        EXPECT_EQ(awaitValue(applications.frontmostProcessIdentifierAsync()), own);
    }

    desktop.makeActive(theirs);
    // Polls until the old answer is gone. What replaces it must be "unknown" and not the child's
    // pid, since nobody has looked since the change.
    ASSERT_TRUE(waitUntil([&] { return applications.knownFrontmostProcessIdentifier() != Known(own); }));
    EXPECT_EQ(applications.knownFrontmostProcessIdentifier(), std::nullopt);
    // This call is the look that makes the next line's answer known.
    EXPECT_EQ(applications.frontmost()->windowClass, QStringLiteral("Theirs"));
    EXPECT_EQ(applications.knownFrontmostProcessIdentifier(), Known(child.processId()));
    // A front process that has ended is known as none in front.
    child.kill();
    // Waiting also reaps the child; until then its pid would still exist as a zombie.
    ASSERT_TRUE(child.waitForFinished(5000));
    // std::in_place builds an outer optional that holds an empty inner one. Known(std::nullopt)
    // would be empty on the outside and mean "unknown".
    EXPECT_EQ(applications.knownFrontmostProcessIdentifier(), Known(std::in_place, std::nullopt));

    // X refuses the focus to a window that is not viewable (BadMatch), so it is mapped first.
    XMapWindow(desktop.display, mine);
    XSync(desktop.display, False);
    XSetInputFocus(desktop.display, mine, RevertToParent, CurrentTime);
    // Stores window 0 as the active one, which leaves the focused window as the way to find the
    // front.
    desktop.makeActive(None);
    ASSERT_TRUE(waitUntil([&] { return !applications.knownFrontmostProcessIdentifier(); }));
    EXPECT_EQ(applications.frontmostProcessIdentifier(), own);
    // The look just made is not kept: a later focus change alters no property of the root, so
    // nothing would show that the answer had gone stale.
    EXPECT_EQ(applications.knownFrontmostProcessIdentifier(), std::nullopt);
}

// While the X server answers nothing, the asynchronous front look, application look and
// activation wait on the reading thread: the main thread keeps ticking, and once the server
// answers again they give what the synchronous forms give.
TEST(X11RunningApplications, AStoppedServerHoldsNoAsynchronousCallOnTheMainThread)
{
    XDesktop desktop;
    ASSERT_TRUE(desktop.start());
    QProcess& child = desktop.child;
    desktop.makeActive(namedWindow(desktop.display, child.processId(), "Theirs"));
    X11RunningApplications applications(desktop.session.display().toLocal8Bit());
    // Read while the server still answers; it serves both as the expected value and as the target
    // of the activation.
    const std::optional<RunningApplication> described = applications.application(child.processId());
    ASSERT_TRUE(described && described->windowClass == QStringLiteral("Theirs"));

    // The outer optional records that the callback has run, so an answer of "none" is not mistaken
    // for no answer.
    std::optional<std::optional<RunningApplication>> front;
    std::optional<std::optional<RunningApplication>> found;
    std::optional<bool> activated;
    // Declared after the results the callbacks write to, so it is destroyed before them if an
    // assertion leaves the test early.
    QObject context;
    MainThreadPing ping;
    {
        // The answers are awaited inside this scope, so they depend on the pause ending after its
        // two seconds and not on its destructor.
        X11ServerPause pause(pid_t(desktop.session.serverProcessId()), std::chrono::seconds(2));
        QCoro::connect(applications.frontmostAsync(), &context, [&](std::optional<RunningApplication> answer) { front.emplace(answer); });
        QCoro::connect(applications.applicationAsync(child.processId()), &context,
                       [&](std::optional<RunningApplication> answer) { found.emplace(answer); });
        QCoro::connect(applications.activateAsync(*described), &context, [&](bool answer) { activated = answer; });
        EXPECT_FALSE(front || found || activated) << "answered by a stopped server";
        ASSERT_TRUE(waitUntil([&] { return front && found && activated; }, std::chrono::seconds(20)));
    }
    EXPECT_LT(ping.longestGapMs(), longestUnblockedGapMs);
    EXPECT_EQ(*found, described);
    EXPECT_EQ(awaitValue(applications.frontmostAsync()), described);
    EXPECT_TRUE(awaitValue(applications.activateAsync(*described)));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(awaitValue(applications.applicationAsync(child.processId())), std::nullopt);
    EXPECT_FALSE(awaitValue(applications.activateAsync(*described))) << "an ended process is not activated";
}

// A pid alone can be handed out again; together with the start time it names one process. The
// start time must therefore read the same on each call.
TEST(RunningApplications, ProcessStartTimeTellsAReusedPidFromTheOldProcess)
{
    const qint64 own = QCoreApplication::applicationPid();
    const auto start = RunningApplications::processStartTime(own);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(RunningApplications::processStartTime(own), start);
    EXPECT_FALSE(RunningApplications::processStartTime(0));

    // A process that ended (and was reaped) is terminated for the X11 backend too.
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(5000));
    // With no server to ask, application() and isTerminated() have to work from the process
    // itself, which is why the name below is "sleep".
    X11RunningApplications applications(QByteArrayLiteral(":-1"));
    const auto running = applications.application(child.processId());
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->localizedName, QStringLiteral("sleep"));
    EXPECT_FALSE(applications.isTerminated(*running));
    // The pid is alive but the start time is off by one, as if the record belonged to an earlier
    // holder of that pid. It must count as terminated.
    RunningApplication reused = *running;
    reused.startTime += 1;
    EXPECT_TRUE(applications.isTerminated(reused));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_TRUE(applications.isTerminated(*running));
    // No X server under that name: nothing is in front, and nothing hangs.
    EXPECT_FALSE(applications.frontmost());
}

TEST(SimulatedRunningApplications, FrontmostFollowsTheScriptAndRelaunchesAreNewProcesses)
{
    SimulatedRunningApplications applications;
    EXPECT_FALSE(applications.frontmost());
    const RunningApplication first = applications.launch(42, QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    applications.setFrontmost(42);
    EXPECT_EQ(applications.frontmost(), first);
    // Ending the process also empties the front, without another setFrontmost().
    applications.terminate(42);
    EXPECT_TRUE(applications.isTerminated(first));
    EXPECT_FALSE(applications.frontmost());
    const RunningApplication second = applications.launch(42, QStringLiteral("com.example.editor"));
    EXPECT_FALSE(second.isSameProcess(first));
    EXPECT_TRUE(applications.isTerminated(first));
    EXPECT_FALSE(applications.isTerminated(second));
    // The three reads are the frontmost() calls before the launch, after setFrontmost() and after
    // the termination.
    EXPECT_EQ(applications.frontmostReads(), 3);
}

// Tests script the simulated desktop and expect its asynchronous answers at once: without a
// turn of the event loop, and the same as the synchronous ones.
TEST(SimulatedRunningApplications, AsynchronousAnswersComeAtOnceFromTheScript)
{
    SimulatedRunningApplications applications;
    const RunningApplication editor = applications.launch(42, QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    applications.launch(43, QStringLiteral("com.example.terminal"));
    // The last value is an empty front: both lookups then give none, and the comparison with 42
    // below is false.
    for (const std::optional<qint64> front : {std::optional<qint64>(42), std::optional<qint64>(43), std::optional<qint64>()}) {
        SCOPED_TRACE(front.value_or(0));
        applications.setFrontmost(front);
        QCoro::Task<std::optional<RunningApplication>> application = applications.frontmostAsync();
        QCoro::Task<std::optional<qint64>> pid = applications.frontmostProcessIdentifierAsync();
        QCoro::Task<bool> editorInFront = applications.isFrontmostAsync(42);
        ASSERT_TRUE(application.isReady());
        ASSERT_TRUE(pid.isReady());
        ASSERT_TRUE(editorInFront.isReady());
        EXPECT_EQ(awaitValue(std::move(application)), applications.frontmost());
        EXPECT_EQ(awaitValue(std::move(pid)), front);
        EXPECT_EQ(awaitValue(std::move(editorInFront)), front == 42);
    }
    applications.setFrontmost(42);
    EXPECT_EQ(awaitValue(applications.frontmostAsync()), editor);
}
