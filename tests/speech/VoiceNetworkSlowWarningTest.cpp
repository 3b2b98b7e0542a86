/*
 * Checks the slow-network warning at two levels: the pure rule and the ping parser with fixed
 * values, then the whole monitor with a simulated clock and probe. A monitor starts its timer and
 * ping when it is built, and the tests drive it with contentReceived and finish while the event
 * loop turns. Two counters record what it reported, so a repeated or late callback shows up as a
 * wrong number.
 */
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedLatencyProbe.h"
#include "speech/VoiceNetworkSlowWarning.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

const QString slowReply = QStringLiteral("64 bytes from 10.0.0.1: icmp_seq=1 ttl=52 time=300.5 ms\n");

struct Callbacks {
    int slow = 0;
    int response = 0;
};

class MonitorFixture : public ::testing::Test {
protected:
    // The callbacks capture the fixture and count into `calls`, so a monitor must not outlive it.
    // The tests keep theirs in local variables for that reason.
    std::unique_ptr<VoiceNetworkSlowWarningMonitor> monitor(const QString& endpoint)
    {
        return std::make_unique<VoiceNetworkSlowWarningMonitor>(
            QUrl(endpoint), [this] { ++calls.slow; }, [this] { ++calls.response; }, clock, probe);
    }

    // Lets the five-second timer and the ping run their course.
    void settle()
    {
        // Waits up to five real seconds for work on the global pool, then turns the event loop so
        // that queued results are delivered. One pass may not do, since handling an event can
        // queue the next.
        QThreadPool::globalInstance()->waitForDone(5000);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    SimulatedClock clock;
    std::shared_ptr<SimulatedLatencyProbe> probe = std::make_shared<SimulatedLatencyProbe>();
    Callbacks calls;
};

} // namespace

TEST(VoiceNetworkSlowWarningPolicy, WarnsOnlyForASlowPingAfterFiveSecondsWithoutContent)
{
    // The two limits differ at their edge: the latency must be above 300 ms, while the elapsed
    // time may be exactly 5000 ms. So 300.0 at 5000 stays quiet, 300.5 at 5000 warns and 300.5 at
    // 4999 does not. Received content or a missing latency keeps it quiet even at 9000.
    struct Case {
        std::optional<double> latency;
        qint64 elapsed;
        bool content;
        bool show;
    } cases[] = {
        {300.0, 5000, false, false}, {300.5, 5000, false, true}, {300.5, 4999, false, false},
        {300.5, 9000, true, false},  {std::nullopt, 9000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_EQ(VoiceNetworkSlowWarningPolicy::shouldShow(c.latency, c.elapsed, c.content), c.show);
    }
}

TEST(VoiceNetworkSlowWarningPolicy, ReadsTheFirstTimeOfThePingOutput)
{
    using VoiceNetworkSlowWarningPolicy::parsePingLatencyMilliseconds;
    EXPECT_EQ(parsePingLatencyMilliseconds(slowReply), 300.5);
    // An upper bound counts as the value itself, so "<1" reads as 1.0.
    EXPECT_EQ(parsePingLatencyMilliseconds(QStringLiteral("reply time<1 ms")), 1.0);
    EXPECT_EQ(parsePingLatencyMilliseconds(QStringLiteral("time=12ms and time=99 ms")), 12.0);
    EXPECT_FALSE(parsePingLatencyMilliseconds(QStringLiteral("100% packet loss")));
}

TEST_F(MonitorFixture, ASlowHostWarnsOnceAndContentWithdrawsIt)
{
    probe->setReply(QStringLiteral("speech.example"), slowReply);
    auto watcher = monitor(QStringLiteral("https://speech.example/v1"));
    EXPECT_TRUE(waitUntil([&] { return calls.slow == 1; }));
    EXPECT_EQ(probe->hostsPinged(), QStringList{QStringLiteral("speech.example")});
    watcher->contentReceived();
    // The repeated call must not count again: a warning is withdrawn once.
    watcher->contentReceived();
    EXPECT_EQ(calls.response, 1);
    watcher->finish();
    EXPECT_EQ(calls.slow, 1);
}

TEST_F(MonitorFixture, QuietCases)
{
    // The counters and the list of pinged hosts run through all three blocks, so the zeros at the
    // end speak for each of them. In the first block the response count stays at zero too, because
    // there was no warning to withdraw.
    probe->setReply(QStringLiteral("speech.example"), slowReply);
    {
        // Answered within five seconds.
        auto watcher = monitor(QStringLiteral("https://speech.example/v1"));
        watcher->contentReceived();
        settle();
        watcher->finish();
    }
    {
        // A host that does not answer the ping.
        auto watcher = monitor(QStringLiteral("https://silent.example/v1"));
        settle();
        watcher->finish();
    }
    {
        // No host: no ping at all.
        auto watcher = monitor(QStringLiteral("file:///x"));
        settle();
        watcher->finish();
        // A ping for the missing host would have been recorded under an empty name.
        EXPECT_FALSE(probe->hostsPinged().contains(QString()));
    }
    EXPECT_EQ(calls.slow, 0);
    EXPECT_EQ(calls.response, 0);
}

TEST_F(MonitorFixture, FinishWhileThePingIsStillRunningShowsNothing)
{
    probe->setReply(QStringLiteral("speech.example"), slowReply);
    // Holding the reply keeps the ping open, so that finish falls between the timer and the
    // answer.
    probe->holdReplies();
    auto watcher = monitor(QStringLiteral("https://speech.example/v1"));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5); // the timer now awaits the ping
    watcher->finish();
    probe->releaseReplies();
    settle();
    // The 300.5 ms reply has arrived by now, but after finish neither it nor new content may reach
    // a callback.
    watcher->contentReceived();
    EXPECT_EQ(calls.slow, 0);
    EXPECT_EQ(calls.response, 0);
}
