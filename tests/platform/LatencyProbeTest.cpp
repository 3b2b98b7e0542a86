/*
 * Checks the ping command line, the refusal of unusable hosts and a real echo from the loopback
 * address.
 */
#include "platform/linux/PingLatencyProbe.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

TEST(PingLatencyProbe, WaitsOneSecondForOneEcho)
{
    // -n skips name lookups for the output, -c 1 sends one echo and -W 1 waits one second for the
    // answer.
    EXPECT_EQ(PingLatencyProbe::arguments(QStringLiteral("example.org")),
              QStringList({"-n", "-c", "1", "-W", "1", "example.org"}));
}

TEST(PingLatencyProbe, RefusesHostsThatAreNotHosts)
{
    PingLatencyProbe probe;
    EXPECT_FALSE(probe.ping(QString()).has_value());
    // The leading dash would make ping read this host as an option.
    EXPECT_FALSE(probe.ping(QStringLiteral("-f")).has_value());
}

TEST(PingLatencyProbe, LoopbackAnswersWithItsTime)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty())
        << "ping is missing (scripts/debian-packages.txt installs it)";
    PingLatencyProbe probe;
    const auto output = probe.ping(QStringLiteral("127.0.0.1"));
    // A machine may refuse ICMP to its users; that is no missing tool.
    if (!output)
        GTEST_SKIP() << "this machine answers no ping";
    // A very short time may be printed as a bound, "time<1 ms", instead of a value.
    EXPECT_TRUE(output->contains(QStringLiteral("time=")) || output->contains(QStringLiteral("time<"))) << output->toStdString();
}
