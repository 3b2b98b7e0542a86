#include "platform/RunningApplications.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/simulated/SimulatedRunningApplications.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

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
