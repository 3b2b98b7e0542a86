/*
 * Feeds modifier, key and poll input to the gesture engine alone, with no manager or taps around
 * it, and compares the calls its host receives. The rig moves the simulated key state before each
 * event, and keeps one fake clock for events and polls. A gesture shows up as a sequence of host
 * calls: a tap is announced when Fn goes down, then fired or cancelled, and the notice of the key
 * follows when Fn comes up.
 */
#include "FunctionPartsRig.h"

#include "hotkeys/FunctionGestureEngine.h"

#include <gtest/gtest.h>

namespace {

using Verdict = KeyboardEventVerdict;
constexpr std::uint32_t leftShift = 56, command = 55, keyA = 0;
constexpr std::uint64_t fnFlag = EventFlag::secondaryFn;

// The engine over the default bindings, fed events the way the tap callback feeds it.
struct EngineRig : HotKeyFakes {
    HotKeyBindingStore store {defaults, log, false};
    HotKeyTriggerNames names {store, registrar, nullptr};
    RecordingHost host;
    FunctionGestureEngine engine {store, names, keys, clock, log, host};
    std::uint64_t timestamp = 1'000'000;

    KeyboardEvent event(std::uint32_t type, std::uint32_t key, std::uint64_t flags)
    {
        timestamp += 1'000'000;
        return KeyboardEvent {type, key, flags, timestamp, false, 0};
    }
    // Sets the key state before the event goes in, so the engine finds the keyboard and the flags
    // in agreement. Returns the engine's verdict on the flag change.
    Verdict modifier(std::uint32_t key, bool down, std::uint64_t flags)
    {
        keys.setKeyDown(key, down);
        return engine.flagsChanged(event(KeyboardEvent::flagsChanged, key, flags), clock.uptime());
    }
    Verdict keyDown(std::uint32_t key, std::uint64_t flags)
    {
        keys.setKeyDown(key, true);
        // The engine is told of the key before it judges the event, the same order for each
        // ordinary key, so its record of held keys already includes this one.
        engine.keyWentDown(key);
        return engine.keyDown(event(KeyboardEvent::keyDown, key, flags), clock.uptime());
    }
    void keyUp(std::uint32_t key)
    {
        keys.setKeyDown(key, false);
        engine.keyWentUp(key);
    }
};

} // namespace

TEST(FunctionGestureEngine, PlaysEachGestureOnceAndCancelsWhatItSpoils)
{
    struct Step {
        enum { fnDown, fnUp, shiftDown, commandDown, spaceDown, spaceUp, aDown, aForgotten } what;
        Verdict verdict;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList calls;
    };
    const Verdict consume = Verdict::consume, pass = Verdict::pass;
    // The engine's own verdict on Fn's release is pass, while the tests of the whole manager
    // expect that release to be consumed.
    const Case cases[] = {
        {"a tap of Fn plays dictation on its release",
         {{Step::fnDown, consume}, {Step::fnUp, pass}},
         {"down voice", "fire voice functionTap.fnUp", "noticed Right Ctrl"}},
        {"Fn + Space plays the assistant on the key and nothing on the release",
         {{Step::fnDown, consume}, {Step::spaceDown, consume}, {Step::spaceUp, consume}, {Step::fnUp, pass}},
         {"down voice", "cancel voice functionCombo", "fire assistant functionTap.keyDown", "noticed Right Ctrl"}},
        {"Fn + Shift plays translation once",
         {{Step::fnDown, consume}, {Step::shiftDown, consume}, {Step::fnUp, pass}},
         {"down voice", "cancel voice functionCombo", "fire translation functionTap.fnShift", "noticed Right Ctrl"}},
        {"another modifier spoils the tap",
         {{Step::fnDown, consume}, {Step::commandDown, pass}, {Step::fnUp, pass}},
         {"down voice", "cancel voice extraModifier", "noticed Right Ctrl"}},
        {"a key held before Fn spoils the tap",
         {{Step::aDown, pass}, {Step::fnDown, consume}, {Step::fnUp, pass}}, {"noticed Right Ctrl"}},
        {"a key the keyboard no longer holds does not",
         {{Step::aDown, pass}, {Step::aForgotten, pass}, {Step::fnDown, consume}, {Step::fnUp, pass}},
         {"down voice", "fire voice functionTap.fnUp", "noticed Right Ctrl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        std::uint64_t flags = 0;
        for (const Step& step : c.steps) {
            Verdict verdict = Verdict::pass;
            switch (step.what) {
            // The assignment inside the argument updates the running flags and passes the new
            // value on: Fn, then Shift sends the Fn bit alone first and both bits next, and
            // releasing Fn leaves the Shift bit.
            case Step::fnDown: verdict = rig.modifier(fnKey, true, flags |= fnFlag); break;
            case Step::fnUp: verdict = rig.modifier(fnKey, false, flags &= ~fnFlag); break;
            case Step::shiftDown: verdict = rig.modifier(leftShift, true, flags |= EventFlag::shift); break;
            case Step::commandDown: verdict = rig.modifier(command, true, flags |= EventFlag::command); break;
            case Step::spaceDown: verdict = rig.keyDown(space, flags); break;
            // The rig's keyUp yields no verdict, so the step supplies the one its row lists.
            case Step::spaceUp: rig.keyUp(space); verdict = Verdict::consume; break;
            case Step::aDown: verdict = rig.keyDown(keyA, flags); break;
            // The key state changes with no event, as when a release was missed. The engine must
            // look at the key state to learn that A no longer spoils the tap.
            case Step::aForgotten: rig.keys.setKeyDown(keyA, false); break;
            }
            EXPECT_EQ(verdict, step.verdict);
        }
        EXPECT_EQ(rig.host.calls, c.calls);
        EXPECT_FALSE(rig.engine.fnKeyIsDown());
    }
}

// A release of Fn the taps missed plays the tap once the poll has seen it for 80 ms; while
// a tap is being recovered it is only forgotten, and the waiting tap is called off.
TEST(FunctionGestureEngine, APolledReleasePlaysAfter80MillisecondsOrIsDiscarded)
{
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "taps healthy" : "tap recovering");
        EngineRig rig;
        ASSERT_EQ(rig.modifier(fnKey, true, fnFlag), Verdict::consume);
        const std::optional<QUuid> gesture = rig.engine.gestureID();
        ASSERT_TRUE(gesture);
        rig.keys.setKeyDown(fnKey, false);
        // Drops the call made by the press, so the list below holds just what the polls cause.
        rig.host.calls.clear();
        // Ticks 20 ms apart: the one at 80 ms confirms.
        for (int tick = 0; tick < 4; ++tick) {
            rig.engine.pollRelease(0, rig.clock.uptime(), allowed);
            EXPECT_TRUE(rig.engine.releasePending());
            EXPECT_TRUE(rig.host.calls.isEmpty());
            rig.clock.advance(std::chrono::milliseconds(20));
        }
        rig.engine.pollRelease(0, rig.clock.uptime(), allowed);
        EXPECT_FALSE(rig.engine.releasePending());
        EXPECT_FALSE(rig.engine.fnKeyIsDown());
        EXPECT_EQ(rig.host.calls, allowed ? QStringList {"fire voice functionTap.fnUp"} : QStringList {"cancel voice tapRecovery"});
        // A played tap keeps its gesture ID, so that a late combination can still be tied to it; a
        // discarded one loses it.
        EXPECT_EQ(rig.engine.gestureID().has_value(), allowed);
    }

    // Fn seen down again before the confirmation: nothing plays.
    EngineRig rig;
    rig.modifier(fnKey, true, fnFlag);
    rig.engine.pollRelease(0, rig.clock.uptime(), true);
    rig.clock.advance(std::chrono::milliseconds(40));
    rig.engine.pollRelease(fnFlag, rig.clock.uptime(), true);
    // This makes 100 ms since the first sighting, more than the 80 ms needed. Had the poll at 40
    // ms not ended the wait, the next one would play the tap.
    rig.clock.advance(std::chrono::milliseconds(60));
    rig.engine.pollRelease(fnFlag, rig.clock.uptime(), true);
    EXPECT_FALSE(rig.engine.releasePending());
    EXPECT_EQ(rig.host.calls, QStringList {"down voice"});
}

// A rebuild of the taps calls off the waiting tap, and the release then plays nothing.
TEST(FunctionGestureEngine, ARebuildOrResetLeavesNothingToPlay)
{
    EngineRig rig;
    rig.modifier(fnKey, true, fnFlag);
    rig.engine.abandonForRebuild();
    // The rebuild cancels the tap but the release of Fn still ends a press, so the notice comes
    // while nothing fires.
    rig.modifier(fnKey, false, 0);
    EXPECT_EQ(rig.host.calls, (QStringList {"down voice", "cancel voice rebuild", "noticed Right Ctrl"}));

    // A reset (a pause, a removed tap) calls off the tap under way: its release plays nothing.
    rig.host.calls.clear();
    rig.modifier(fnKey, true, fnFlag);
    rig.engine.reset(QStringLiteral("paused"));
    EXPECT_FALSE(rig.engine.gestureID());
    EXPECT_FALSE(rig.engine.fnKeyIsDown());
    rig.modifier(fnKey, false, 0);
    // Unlike after the rebuild above, no notice follows: the reset also forgot that Fn was down,
    // so this release ends no press.
    EXPECT_EQ(rig.host.calls, (QStringList {"down voice", "cancel voice paused"}));
}
