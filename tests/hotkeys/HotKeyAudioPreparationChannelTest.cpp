/*
 * Follows an audio preparation from the key press through creation to hand-over, expiry,
 * cancellation or failure. The fixture gives the channel callbacks that create numbered recorders,
 * note disposed ones and count reports, so a test can tell which recorder ended where. Creation
 * runs apart from the test thread, so the tests wait for a future or poll for a result before they
 * check it. One mutex guards the hold on creation and the disposal and report records.
 */
#include "hotkeys/HotKeyAudioPreparationChannel.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A channel of numbered recorders whose creation a test can hold at its start.
class ChannelFixture : public ::testing::Test {
protected:
    void makeChannel(double expiry = 2.5)
    {
        channel = std::make_unique<HotKeyAudioPreparationChannel<int>>(
            expiry,
            [this](const QDateTime& triggeredAt) {
                {
                    // With no hold set, the wait returns at once and the lock is never released,
                    // so other threads cannot see creating as true. A test that calls
                    // waitUntilCreating() therefore sets holdCreation before begin().
                    std::unique_lock lock(mutex);
                    creating = true;
                    changed.notify_all();
                    changed.wait(lock, [this] { return !holdCreation; });
                    creating = false;
                }
                if (failCreation)
                    throw std::runtime_error("无法开始前滚录音。");
                // Written without the mutex; the test reads it after the future has delivered its
                // result.
                lastTriggeredAt = triggeredAt;
                return ++created;
            },
            [this](const int& recorder) {
                std::lock_guard lock(mutex);
                disposed.push_back(recorder);
            },
            [this](const QDateTime&, std::function<bool()> shouldPlay) {
                std::lock_guard lock(mutex);
                ++reports;
                // The check is kept rather than called, so a test can ask later whether the cue
                // may still play.
                checks.push_back(std::move(shouldPlay));
            });
        channel->setAvailable(true);
    }

    // Returns when creation is held at its start, or after 5 s.
    void waitUntilCreating()
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [this] { return creating; });
    }

    void releaseCreation()
    {
        std::lock_guard lock(mutex);
        holdCreation = false;
        changed.notify_all();
    }

    std::vector<int> disposedRecorders()
    {
        std::lock_guard lock(mutex);
        return disposed;
    }

    int reportCount()
    {
        std::lock_guard lock(mutex);
        return reports;
    }

    // True for the cancellation exception alone; a normal result or a different exception gives
    // false.
    static bool failsWithCancellation(QFuture<int> future)
    {
        try {
            future.waitForFinished(); // rethrows what the preparation failed with
        } catch (const HotKeyPreparationCancelled&) {
            return true;
        } catch (...) {
        }
        return false;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool holdCreation = false;
    bool creating = false;
    bool failCreation = false;
    std::atomic<int> created = 0;
    QDateTime lastTriggeredAt;
    std::vector<int> disposed;
    int reports = 0;
    std::vector<std::function<bool()>> checks;
    // Declared last so that it is destroyed first, because its callbacks use the fields above.
    std::unique_ptr<HotKeyAudioPreparationChannel<int>> channel;
};

const QDateTime pressAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

} // namespace

// The second press changes nothing: one recorder is created, and it carries the time of the first
// press.
TEST_F(ChannelFixture, OnePendingPreparationPerPressAndOneHandOver)
{
    makeChannel();
    channel->begin(pressAt);
    channel->begin(pressAt.addSecs(1)); // a second press while one is pending
    EXPECT_TRUE(channel->hasPending());
    auto future = channel->take();
    ASSERT_TRUE(future);
    EXPECT_EQ(future->result(), 1);
    EXPECT_EQ(lastTriggeredAt, pressAt);
    EXPECT_EQ(created, 1);
    EXPECT_FALSE(channel->take()); // handed over once
    // Unavailable after the hand-over until the owner says otherwise.
    channel->begin(pressAt);
    EXPECT_FALSE(channel->hasPending());
    channel->setAvailable(true);
    channel->begin(pressAt);
    EXPECT_TRUE(channel->hasPending());
}

TEST_F(ChannelFixture, AnUnavailableChannelBeginsNothing)
{
    makeChannel();
    channel->setAvailable(false);
    channel->begin(pressAt);
    EXPECT_FALSE(channel->hasPending());
    EXPECT_FALSE(channel->take());
    channel->confirmStart(); // no request: nothing happens
    EXPECT_EQ(reportCount(), 0);
}

// The pending state may clear before the recorder is disposed, so the two are awaited separately.
TEST_F(ChannelFixture, AnUntakenPreparationExpiresAndIsDisposed)
{
    makeChannel(0.05);
    channel->begin(pressAt);
    EXPECT_TRUE(waitUntil([&] { return !channel->hasPending(); }));
    EXPECT_TRUE(waitUntil([&] { return disposedRecorders() == std::vector<int>{1}; }));
    EXPECT_FALSE(channel->take());
}

TEST_F(ChannelFixture, ConfirmationAndReadinessMeetOnceInEitherOrder)
{
    makeChannel();
    // Confirmed before the recorder is ready: reported when it becomes ready.
    holdCreation = true;
    channel->begin(pressAt);
    waitUntilCreating();
    channel->confirmStart();
    EXPECT_EQ(reportCount(), 0);
    releaseCreation();
    auto first = channel->take();
    ASSERT_TRUE(first);
    first->waitForFinished();
    // The report may arrive slightly after the future finishes, so it is polled for.
    EXPECT_TRUE(waitUntil([&] { return reportCount() == 1; }));
    channel->confirmStart();
    EXPECT_EQ(reportCount(), 1);

    // Ready before the confirmation: reported by the confirming call itself.
    channel->setAvailable(true);
    channel->begin(pressAt);
    auto second = channel->take();
    ASSERT_TRUE(second);
    second->waitForFinished();
    channel->confirmStart();
    // Checked without waiting, since the report is made inside confirmStart().
    EXPECT_EQ(reportCount(), 2);
    channel->confirmStart();
    EXPECT_EQ(reportCount(), 2);
    EXPECT_TRUE(checks.back()());
}

TEST_F(ChannelFixture, CancelWhileCreatingDisposesTheNewRecorderWithoutReport)
{
    makeChannel();
    holdCreation = true;
    channel->begin(pressAt);
    auto future = channel->take();
    ASSERT_TRUE(future);
    // Makes sure the cancellation falls during creation, so a recorder still comes into being and
    // has to be disposed.
    waitUntilCreating();
    channel->confirmStart();
    channel->cancel();
    releaseCreation();
    EXPECT_TRUE(failsWithCancellation(*future));
    EXPECT_TRUE(waitUntil([&] { return disposedRecorders() == std::vector<int>{1}; }));
    EXPECT_EQ(reportCount(), 0);
}

// Once the result is handed over, the recorder belongs to the taker, so cancelling must not
// dispose it. The cue check does turn false, which stops a sound for a cancelled press.
TEST_F(ChannelFixture, ATakenRequestKeepsItsRecorderWhenCancelledButStopsItsCue)
{
    makeChannel();
    channel->begin(pressAt);
    auto future = channel->take();
    ASSERT_TRUE(future);
    EXPECT_EQ(future->result(), 1);
    channel->confirmStart();
    ASSERT_EQ(reportCount(), 1);
    EXPECT_TRUE(checks.back()());
    channel->cancel();
    EXPECT_FALSE(checks.back()());
    // A disposal still queued would be recorded by the time this returns, so the empty list below
    // is conclusive.
    channel.reset(); // drains the queue
    EXPECT_TRUE(disposedRecorders().empty());
}

// The creation error reaches the taker through the future, and confirming afterwards reports
// nothing because no recorder became ready.
TEST_F(ChannelFixture, AFailedCreationStaysPendingUntilTaken)
{
    makeChannel();
    failCreation = true;
    channel->begin(pressAt);
    EXPECT_TRUE(channel->hasPending());
    auto future = channel->take();
    ASSERT_TRUE(future);
    EXPECT_THROW(future->waitForFinished(), std::runtime_error);
    channel->confirmStart();
    EXPECT_EQ(reportCount(), 0);
}

TEST_F(ChannelFixture, DestroyingTheChannelDisposesAPreparedRecorder)
{
    makeChannel();
    channel->begin(pressAt);
    // Waits for a recorder to exist, since destroying the channel earlier might leave nothing to
    // dispose.
    EXPECT_TRUE(waitUntil([&] { return created == 1; }));
    channel.reset();
    EXPECT_EQ(disposedRecorders(), std::vector<int>{1});
}
