#include "platform/linux/PingLatencyProbe.h"

#include <gtest/gtest.h>

TEST(PingLatencyProbe, WaitsOneSecondForOneEcho)
{
    EXPECT_EQ(PingLatencyProbe::arguments(QStringLiteral("example.org")),
              QStringList({"-n", "-c", "1", "-W", "1", "example.org"}));
}

TEST(PingLatencyProbe, RefusesHostsThatAreNotHosts)
{
    PingLatencyProbe probe;
    EXPECT_FALSE(probe.ping(QString()).has_value());
    EXPECT_FALSE(probe.ping(QStringLiteral("-f")).has_value());
}

TEST(PingLatencyProbe, LoopbackAnswersWithItsTime)
{
    PingLatencyProbe probe;
    const auto output = probe.ping(QStringLiteral("127.0.0.1"));
    if (!output)
        GTEST_SKIP() << "no ping tool or no ICMP on this machine";
    EXPECT_TRUE(output->contains(QStringLiteral("time=")) || output->contains(QStringLiteral("time<"))) << output->toStdString();
}
