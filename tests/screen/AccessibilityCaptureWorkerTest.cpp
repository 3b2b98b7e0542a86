#include "screen/AccessibilityCaptureWorker.h"
#include "support/AwaitTask.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>

namespace {

AccessibilityTreeSnapshot snapshotFor(qint64 pid)
{
    AccessibilityTreeSnapshot snapshot;
    snapshot.rootApplicationPID = pid;
    return snapshot;
}

// Pid 1 hangs for `hangMs` (or, given `release`, until it is set, 20 s at most), pid 0
// has no application, any other pid answers at once.
AccessibilityCaptureWorker::CaptureHandler scriptedHandler(int hangMs, std::atomic<int>* finished,
    std::atomic<bool>* release = nullptr)
{
    return [hangMs, finished, release](qint64 pid, const AccessibilityTreeBudget&) -> std::optional<AccessibilityTreeSnapshot> {
        if (pid == 1) {
            if (release) {
                for (int waited = 0; !release->load() && waited < 20000; waited += 5)
                    QThread::msleep(5);
            } else {
                QThread::msleep(hangMs);
            }
            finished->fetch_add(1);
        }
        if (pid == 0)
            return std::nullopt;
        return snapshotFor(pid);
    };
}

} // namespace

TEST(AccessibilityCaptureWorker, AHungCaptureTimesOutAndTheNextRunsOnANewQueue)
{
    std::atomic<int> finished {0};
    AccessibilityCaptureWorker worker(scriptedHandler(800, &finished));
    const auto hung = awaitTask(worker.capture(1));
    ASSERT_TRUE(hung.value);
    EXPECT_EQ(hung.value->status, AccessibilityCaptureStatus::timedOut);
    EXPECT_FALSE(hung.value->snapshot);
    EXPECT_EQ(hung.value->workerGeneration, 1);
    EXPECT_GE(hung.value->elapsedMilliseconds, 500);
    EXPECT_EQ(worker.generation(), 2);

    // The old queue is still stuck; this one completes on generation 2 meanwhile.
    const auto next = awaitTask(worker.capture(42));
    EXPECT_EQ(next.value->status, AccessibilityCaptureStatus::completed);
    EXPECT_EQ(next.value->snapshot->rootApplicationPID, 42);
    EXPECT_EQ(next.value->workerGeneration, 2);
    EXPECT_EQ(finished.load(), 0);
    EXPECT_TRUE(waitUntil([&] { return finished.load() == 1 && worker.liveQueues() == 1; }));

    const auto missing = awaitTask(worker.capture(0));
    EXPECT_EQ(missing.value->status, AccessibilityCaptureStatus::unavailable);
}

TEST(AccessibilityCaptureWorker, TwoTimeOutsOfOneGenerationReplaceTheQueueOnce)
{
    std::atomic<int> finished {0};
    AccessibilityCaptureWorker worker(scriptedHandler(400, &finished));
    std::optional<AccessibilityCaptureOutcome> first;
    std::optional<AccessibilityCaptureOutcome> second;
    worker.capture(1, {}, 50, [&](AccessibilityCaptureOutcome outcome) { first = outcome; });
    worker.capture(1, {}, 60, [&](AccessibilityCaptureOutcome outcome) { second = outcome; });
    EXPECT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_EQ(first->status, AccessibilityCaptureStatus::timedOut);
    EXPECT_EQ(second->workerGeneration, 1);
    EXPECT_EQ(worker.generation(), 2);
    EXPECT_TRUE(waitUntil([&] { return finished.load() == 2; }));
}

TEST(AccessibilityCaptureWorker, StuckQueuesAreCappedAndRefusedWorkAnswersAtOnce)
{
    std::atomic<int> finished {0};
    // The stuck queues stay stuck until released, however slowly the machine runs.
    std::atomic<bool> release {false};
    AccessibilityCaptureWorker worker(scriptedHandler(0, &finished, &release));
    for (int index = 0; index < AccessibilityCaptureWorker::maximumLiveQueues; ++index) {
        const auto outcome = awaitTask(worker.capture(1, {}, 10));
        EXPECT_EQ(outcome.value->status, AccessibilityCaptureStatus::timedOut);
    }
    EXPECT_EQ(worker.liveQueues(), AccessibilityCaptureWorker::maximumLiveQueues);
    const auto refused = awaitTask(worker.capture(42, {}, 10'000));
    EXPECT_EQ(refused.value->status, AccessibilityCaptureStatus::timedOut);
    // Refused at once, not after waiting out its ten seconds.
    EXPECT_LT(refused.value->elapsedMilliseconds, 10'000);
    const auto probe = awaitTask(worker.perform<int>(10'000, [] { return std::optional<int>(7); }));
    EXPECT_FALSE(*probe.value);
    // Once a stuck queue finishes, work runs again.
    release = true;
    EXPECT_TRUE(waitUntil([&] { return finished.load() == AccessibilityCaptureWorker::maximumLiveQueues; }, std::chrono::seconds(10)));
    EXPECT_EQ(awaitTask(worker.capture(42)).value->status, AccessibilityCaptureStatus::completed);
}

TEST(AccessibilityCaptureWorker, ProbesGiveTheirValueOrNothingAtTheTimeOut)
{
    std::atomic<int> finished {0};
    AccessibilityCaptureWorker worker(scriptedHandler(0, &finished));
    EXPECT_EQ(*awaitTask(worker.perform<QString>(350, [] { return std::optional<QString>(QStringLiteral("row")); })).value,
        QStringLiteral("row"));
    EXPECT_FALSE(*awaitTask(worker.perform<QString>(350, [] { return std::optional<QString>(); })).value);
    EXPECT_EQ(worker.generation(), 1);
    const auto late = awaitTask(worker.perform<QString>(0, [] {
        QThread::msleep(100);
        return std::optional<QString>(QStringLiteral("late"));
    }));
    EXPECT_FALSE(*late.value);
    EXPECT_EQ(worker.generation(), 2);
}
