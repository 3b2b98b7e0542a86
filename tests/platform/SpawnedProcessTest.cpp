#include "platform/linux/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::optional<SpawnedProcess::Result> shell(const QString& script, std::chrono::milliseconds deadline = 5s)
{
    return SpawnedProcess::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, deadline);
}

} // namespace

TEST(SpawnedProcess, ReportsTheExitCodeAndBothStreamsAsOne)
{
    const auto result = shell(QStringLiteral("echo out; echo err >&2; read line; echo \"in=$line\"; exit 3"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 3);
    // Standard input is empty, never ours.
    EXPECT_EQ(result->output, QByteArray("out\nerr\nin=\n"));
}

TEST(SpawnedProcess, HandsNoDescriptorOfOursToTheTool)
{
    const int inherited = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(inherited, 0);
    const auto result = shell(QStringLiteral("[ -e /proc/self/fd/%1 ] && echo open || echo closed").arg(inherited));
    ::close(inherited);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, QByteArray("closed\n"));
}

TEST(SpawnedProcess, KillsAndReapsAToolStillRunningAtTheDeadline)
{
    EXPECT_FALSE(shell(QStringLiteral("echo started; exec sleep 30"), 200ms));
    // Nothing is left behind: no child of this test runs or waits to be reaped.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnedProcess, AProgramThatCannotStartGivesNothing)
{
    EXPECT_FALSE(SpawnedProcess::run(QStringLiteral("/nonexistent/tool"), {}, 1s));
    // A tool killed by a signal has no exit code to report either.
    EXPECT_FALSE(shell(QStringLiteral("kill -9 $$")));
}
