#include "hotkeys/EventTapRunLoopHost.h"
#include "hotkeys/FunctionStatePoll.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

// A poll that put itself to sleep from its tick ticks again once woken, and a second
// install neither restarts nor wakes it.
TEST(FunctionStatePoll, ATickPutsItToSleepAndAWakeRestartsIt)
{
    EventTapRunLoopHost runLoop;
    std::atomic<int> ticks {0};
    std::unique_ptr<FunctionStatePoll> poll;
    poll = std::make_unique<FunctionStatePoll>(runLoop, 1, [&] {
        ++ticks;
        poll->markAsleep();
        poll->stopFromTick();
    });
    EXPECT_FALSE(poll->isAwake());
    EXPECT_TRUE(poll->install());
    EXPECT_TRUE(poll->isAwake());
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 1 && !poll->isAwake(); }));
    EXPECT_FALSE(poll->install());
    EXPECT_FALSE(poll->isAwake());

    const int before = ticks.load();
    poll->wake();
    EXPECT_TRUE(poll->isAwake());
    ASSERT_TRUE(waitUntil([&] { return ticks.load() > before; }));

    poll->remove();
    EXPECT_FALSE(poll->isAwake());
    poll->wake(); // removed: marks it awake but starts nothing
    poll->shutdown();
}

// Without an interval there is no timer: the owner ticks, and waking only marks it awake.
TEST(FunctionStatePoll, WithoutAnIntervalTheOwnerTicks)
{
    EventTapRunLoopHost runLoop;
    int ticks = 0;
    FunctionStatePoll poll(runLoop, 0, [&] { ++ticks; });
    EXPECT_TRUE(poll.install());
    poll.markAsleep();
    poll.wake();
    EXPECT_TRUE(poll.isAwake());
    poll.shutdown();
    EXPECT_EQ(ticks, 0);
}
