#include "platform/linux/LinuxProcessRelauncher.h"
#include "platform/PrivateFiles.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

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
