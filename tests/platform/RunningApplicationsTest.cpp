#include "platform/RunningApplications.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "support/AwaitTask.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

// Last: the X headers define macros that clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

TEST(RunningApplications, BundleIdentifiersComeFromTheWindowClassTable)
{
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

// The front application is looked up again only when the active window changes: switching
// back and forth between two windows, and to a window of the same process, is seen each time.
TEST(X11RunningApplications, TheFrontFollowsTheActiveWindowBackAndForth)
{
    X11TestSession session(X11TestSession::Options {.sessionBus = false});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(5000));
    Display* display = XOpenDisplay(session.display().toLocal8Bit().constData());
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    const auto window = [&](qint64 pid, const char* windowClass) {
        const Window made = XCreateSimpleWindow(display, root, 0, 0, 100, 100, 0, 0, 0);
        const unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(display, made, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&value), 1);
        const QByteArray classes = QByteArray(windowClass) + '\0' + windowClass + '\0';
        XChangeProperty(display, made, XA_WM_CLASS, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(classes.constData()),
            int(classes.size()));
        return made;
    };
    const qint64 own = QCoreApplication::applicationPid();
    const Window mine = window(own, "Mine");
    const Window theirs = window(child.processId(), "Theirs");
    const Window mineAgain = window(own, "MineAgain");
    X11RunningApplications applications(session.display().toLocal8Bit());
    const struct {
        Window active;
        qint64 pid;
        const char* windowClass;
    } steps[] = {{mine, own, "Mine"}, {theirs, child.processId(), "Theirs"}, {mine, own, "Mine"}, {mineAgain, own, "MineAgain"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.windowClass);
        XChangeProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&step.active), 1);
        XSync(display, False);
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
    XCloseDisplay(display);
    child.kill();
    child.waitForFinished(5000);
}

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
    X11RunningApplications applications(QByteArrayLiteral(":-1"));
    const auto running = applications.application(child.processId());
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->localizedName, QStringLiteral("sleep"));
    EXPECT_FALSE(applications.isTerminated(*running));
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
    applications.terminate(42);
    EXPECT_TRUE(applications.isTerminated(first));
    EXPECT_FALSE(applications.frontmost());
    const RunningApplication second = applications.launch(42, QStringLiteral("com.example.editor"));
    EXPECT_FALSE(second.isSameProcess(first));
    EXPECT_TRUE(applications.isTerminated(first));
    EXPECT_FALSE(applications.isTerminated(second));
    EXPECT_EQ(applications.frontmostReads(), 3);
}

// Tests script the simulated desktop and expect its asynchronous answers at once: without a
// turn of the event loop, and the same as the synchronous ones.
TEST(SimulatedRunningApplications, AsynchronousAnswersComeAtOnceFromTheScript)
{
    SimulatedRunningApplications applications;
    const RunningApplication editor = applications.launch(42, QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    applications.launch(43, QStringLiteral("com.example.terminal"));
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
