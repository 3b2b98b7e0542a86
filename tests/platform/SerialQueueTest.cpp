/*
 * Checks that tasks run in the order they were queued, that sync() returns after the earlier ones,
 * and that destruction runs what is left.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SerialQueue, RunsTasksInOrderAndSyncWaitsForEarlierOnes)
{
    SerialQueue queue("Orvane.Test");
    // Filled on the queue and read here without a lock, after sync() has returned.
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i)
        queue.async([&seen, i] { seen.push_back(i); });
    bool onQueue = false;
    queue.sync([&] { onQueue = queue.isCurrent(); });
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DestructionRunsWhatWasQueued)
{
    int ran = 0;
    {
        SerialQueue queue("Orvane.Test");
        for (int i = 0; i < 10; ++i)
            queue.async([&ran] { ++ran; });
    }
    EXPECT_EQ(ran, 10);
}
