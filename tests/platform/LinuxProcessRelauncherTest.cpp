#include "platform/DataFolderLock.h"
#include "platform/linux/LinuxProcessRelauncher.h"
#include "platform/PrivateFiles.h"
#include "platform/RunningApplications.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

// Runs the real shell against a stand-in process: it must be ended from outside and the
// program started afterwards. Takes about 4 s by design.
TEST(LinuxProcessRelauncher, EndsTheProcessThenStartsTheProgram)
{
    TempDataRoot root;
    const QString marker = root.filePath(QStringLiteral("started"));
    // A program path with a space and a quote: it must reach the shell as one argument.
    const QString program = root.filePath(QStringLiteral("new copy's orvane"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(program, "#!/bin/sh\ndate +%s%N > \"$(dirname \"$0\")/started\"\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted(5000));

    QElapsedTimer clock;
    clock.start();
    LinuxProcessRelauncher relauncher;
    QString error;
    ASSERT_TRUE(relauncher.relaunch(running.processId(), program, &error)) << error.toStdString();
    EXPECT_TRUE(running.waitForFinished(15000));
    const qint64 endedAfter = clock.elapsed();
    EXPECT_EQ(running.exitStatus(), QProcess::CrashExit);
    EXPECT_GE(endedAfter, 1500);

    QElapsedTimer wait;
    wait.start();
    while (!QFileInfo::exists(marker) && wait.elapsed() < 15000)
        QThread::msleep(50);
    EXPECT_TRUE(QFileInfo::exists(marker));
}

// After an update the old copy may still hold the data folder's lock for a moment (a child
// of it ending late): the new copy, started by the update's relaunch, waits for the lock
// instead of refusing to start; any other start is refused at once.
TEST(LinuxProcessRelauncher, TheCopyAnUpdateStartsWaitsForTheDataFolderLock)
{
    TempDataRoot root;
    const QString folder = root.filePath(QStringLiteral("Orvane"));
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    const QString seen = root.filePath(QStringLiteral("seen"));
    const QString program = root.filePath(QStringLiteral("orvane"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(program, "#!/bin/sh\necho \"$ORVANE_RELAUNCH_LOCK_WAIT_MS\" > \"$(dirname \"$0\")/seen\"\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    // The old copy: holds the lock for 1.5 s, then ends.
    QProcess old;
    old.start(QStringLiteral("/usr/bin/flock"),
              {folder + QStringLiteral("/.instance.lock"), QStringLiteral("/bin/sleep"), QStringLiteral("1.5")});
    ASSERT_TRUE(old.waitForStarted(5000));
    QElapsedTimer held;
    held.start();
    while (!DataFolderLock(folder, std::chrono::milliseconds(0)).takenByAnother() && held.elapsed() < 5000)
        QThread::msleep(20);
    ASSERT_TRUE(DataFolderLock(folder, std::chrono::milliseconds(0)).takenByAnother()) << "a start without the wait is refused";

    LinuxProcessRelauncher relauncher(QStringLiteral(ORVANE_UPDATE_RELAUNCH_SCRIPT));
    QString error;
    ASSERT_TRUE(relauncher.relaunchAfterExit(old.processId(), program, {}, &error)) << error.toStdString();
    qputenv("ORVANE_RELAUNCH_LOCK_WAIT_MS", "10000");
    const std::chrono::milliseconds wait = DataFolderLock::relaunchWait();
    qunsetenv("ORVANE_RELAUNCH_LOCK_WAIT_MS");
    EXPECT_EQ(wait, std::chrono::milliseconds(10000));
    const DataFolderLock lock(folder, wait);
    EXPECT_TRUE(lock.held()) << lock.error().toStdString();
    EXPECT_GE(held.elapsed(), 1000);
    EXPECT_TRUE(old.waitForFinished(5000));

    QElapsedTimer started;
    started.start();
    while (!QFileInfo::exists(seen) && started.elapsed() < 15000)
        QThread::msleep(50);
    EXPECT_EQ(TempDataRoot::readFile(seen).trimmed(), QByteArray("10000")) << "the relaunch asks the new copy to wait";
}

// The id the relaunch was given may belong to another process by the time it acts (the
// old copy ended and the kernel reused its id): a process whose start time is not the one
// read when asked is never signalled, and the program still starts.
TEST(LinuxProcessRelauncher, AReusedProcessIdIsNeverSignalled)
{
    struct Case {
        const char* name;
        QStringList shell;
        QStringList after;
    };
    const QList<Case> cases {
        {"stall recovery", {QStringLiteral("-c"), LinuxProcessRelauncher::script, QStringLiteral("relaunch")}, {}},
        {"update relaunch", {QStringLiteral(ORVANE_UPDATE_RELAUNCH_SCRIPT)},
         {QString(), QString(), QString(), QString(), QString(), QStringLiteral("60"), QStringLiteral("30")}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        TempDataRoot root;
        const QString marker = root.filePath(QStringLiteral("started"));
        const QString program = root.filePath(QStringLiteral("orvane"));
        ASSERT_TRUE(PrivateFiles::writeAtomically(program, "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n"));
        ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Stands for the process that now has the old copy's id.
        QProcess other;
        other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(other.waitForStarted(5000));
        const std::optional<quint64> start = RunningApplications::processStartTime(other.processId());
        ASSERT_TRUE(start);

        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), item.shell + QStringList {QString::number(other.processId()),
                                                                           QString::number(*start + 1), program}
                                                   + item.after);
        ASSERT_TRUE(shell.waitForFinished(15000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        QElapsedTimer wait;
        wait.start();
        while (!QFileInfo::exists(marker) && wait.elapsed() < 5000)
            QThread::msleep(50);
        EXPECT_TRUE(QFileInfo::exists(marker)) << "the program did not start";
        EXPECT_EQ(other.state(), QProcess::Running) << "another process was signalled";
        EXPECT_FALSE(other.waitForFinished(300));
        other.kill();
        other.waitForFinished(5000);
    }
}

// Without its script beside the program the update relaunch says so instead of starting a
// shell that would fail later.
TEST(LinuxProcessRelauncher, AnUpdateRelaunchWithoutItsScriptFailsAtOnce)
{
    TempDataRoot root;
    LinuxProcessRelauncher relauncher(root.filePath(QStringLiteral("orvane-update-relaunch")));
    QString error;
    EXPECT_FALSE(relauncher.relaunchAfterExit(QCoreApplication::applicationPid(), root.filePath(QStringLiteral("orvane")), {},
                                              &error));
    EXPECT_TRUE(error.contains(QStringLiteral("orvane-update-relaunch"))) << error.toStdString();
    EXPECT_EQ(LinuxProcessRelauncher::updateScriptBesideProgram(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/orvane-update-relaunch"));
}
