/*
 * Checks the stop, cancel and context signals of a live session and the idle wait they can cut
 * short. waitOnce starts a wait as a coroutine and discards its task, so the tests learn of its
 * end through a bool that waitUntil polls. With SimulatedClock the tests read how long the wait
 * slept; with the system clock they give it ten minutes, so that only a wake-up can end it in
 * time.
 */
#include "speech/live/LiveSessionControl.h"

#include "platform/simulated/SimulatedClock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using namespace std::chrono_literals;

namespace {

// Runs one idle wait and reports when it has ended.
QCoro::Task<> waitOnce(LiveSessionControl* control, std::chrono::milliseconds duration, bool* ended)
{
    // The coroutine starts running at the call and suspends here, so the control and the bool must
    // stay alive until the wait has ended.
    co_await control->waitForMoreAudio(duration);
    *ended = true;
}

} // namespace

TEST(LiveSessionControl, FirstStopWinsAndLaterOnesChangeNothing)
{
    SimulatedClock clock;
    LiveSessionControl control(clock);
    EXPECT_FALSE(control.stopRequested());
    const auto first = control.requestStop();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, clock.now());
    clock.advance(5s);
    EXPECT_FALSE(control.requestStop().has_value());
    // Five seconds have passed since the first stop, yet the stored time is still the first one.
    EXPECT_EQ(control.stopTime(), first);
    EXPECT_TRUE(control.stopRequested());
}

TEST(LiveSessionControl, WaitRunsItsFullLengthWhenNothingHappens)
{
    SimulatedClock clock;
    LiveSessionControl control(clock);
    bool ended = false;
    waitOnce(&control, 100ms, &ended);
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(clock.totalSlept(), 100ms);
}

TEST(LiveSessionControl, WaitAfterStopOrCancelReturnsWithoutSleeping)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "stop");
        SimulatedClock clock;
        LiveSessionControl control(clock);
        if (cancel)
            control.cancel();
        else
            control.requestStop();
        bool ended = false;
        waitOnce(&control, 100ms, &ended);
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        // A stop or cancel made before the wait is remembered, so 0 of the 100 ms are slept.
        EXPECT_EQ(clock.totalSlept(), 0ms);
    }
}

// The real clock with a wait far longer than the test's patience: only the wake-up can
// end it.
TEST(LiveSessionControl, StopCancelAndContextWakeAWaitInProgress)
{
    const std::vector<std::pair<const char*, std::function<void(LiveSessionControl&)>>> wakers = {
        {"stop", [](LiveSessionControl& c) { c.requestStop(); }},
        {"cancel", [](LiveSessionControl& c) { c.cancel(); }},
        {"context", [](LiveSessionControl& c) { c.updateContext(std::nullopt); }},
    };
    for (const auto& [name, wake] : wakers) {
        SCOPED_TRACE(name);
        LiveSessionControl control(Clock::system());
        bool ended = false;
        waitOnce(&control, 10min, &ended);
        // The condition is never true, so this just gives the wait 20 ms in which it could wrongly
        // end.
        waitUntil([] { return false; }, 20ms);
        EXPECT_FALSE(ended);
        wake(control);
        EXPECT_TRUE(waitUntil([&] { return ended; }, 5s));
    }
}

TEST(LiveSessionControl, AStopFromAnotherThreadWakesTheWait)
{
    LiveSessionControl control(Clock::system());
    bool ended = false;
    waitOnce(&control, 10min, &ended);
    std::thread stopper([&] { control.requestStop(); });
    // The stop has fully returned on the other thread before the polling starts, so the wake-up
    // must not depend on timing.
    stopper.join();
    EXPECT_TRUE(waitUntil([&] { return ended; }, 5s));
}

TEST(LiveSessionControl, AContextWakesOnlyTheWaitInProgress)
{
    SimulatedClock clock;
    LiveSessionControl control(clock, std::nullopt, false);
    // Unlike a stop, a context that came earlier leaves no wake-up behind: the next wait still
    // sleeps its full 100 ms.
    control.updateContext(std::nullopt);
    bool ended = false;
    waitOnce(&control, 100ms, &ended);
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(clock.totalSlept(), 100ms);
}

TEST(LiveSessionControl, ContextIsStoredAndMarkedReadyTogether)
{
    SimulatedClock clock;
    LiveSessionControl control(clock, std::nullopt, false);
    EXPECT_FALSE(control.contextSnapshot().ready);
    SpeechTranscriptionContext context;
    context.dictionaryKeywords = QStringList{QStringLiteral("Kubernetes")};
    context.debugSummary = QStringLiteral("terms=1");
    control.updateContext(context);
    const auto snapshot = control.contextSnapshot();
    EXPECT_TRUE(snapshot.ready);
    EXPECT_EQ(snapshot.context, context);
}

TEST(LiveSessionControl, FlagsOnlyEverTurnOn)
{
    SimulatedClock clock;
    LiveSessionControl control(clock);
    EXPECT_FALSE(control.hasRecognizedText());
    EXPECT_FALSE(control.isCancelled());
    control.markRecognizedText();
    control.cancel();
    control.cancel();
    EXPECT_TRUE(control.hasRecognizedText());
    EXPECT_TRUE(control.isCancelled());
    // Cancelling is kept apart from stopping, so it must not show up as a stop request.
    EXPECT_FALSE(control.stopRequested());
}
