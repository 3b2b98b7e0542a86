/*
 * Hands key events straight to the event feed and checks when they reach the Fn gesture engine and
 * when a gate lets them pass by. The rig starts with the taps wanted, so a fresh rig has its gates
 * open. The verdict, the gate line in the log and the gesture's Fn state are read together to tell
 * a handled press from a gated one.
 */
#include "FunctionPartsRig.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Layer = KeyboardEventLayer;
using Verdict = KeyboardEventVerdict;

struct FeedRig : FunctionPartsRig {
    std::uint64_t timestamp = 5'000'000'000;

    FeedRig() { supervisor->follow(true); }
    // Straight into the feed, as the layer's tap would deliver it.
    Verdict send(std::uint32_t type, std::uint32_t key, Layer layer = Layer::hardware)
    {
        // Moves on by the same step for each event, so no two events share a timestamp.
        timestamp += 1'000'000;
        return feed->handle(layer, 0, KeyboardEvent {type, key, keys.functionFlags(), timestamp, false, 0});
    }
    Verdict pressFn()
    {
        // The event takes its flags from the key state, so the key must go down before the event
        // is built.
        keys.setKeyDown(fnKey, true);
        return send(KeyboardEvent::flagsChanged, fnKey);
    }
};

} // namespace

// While a gate is closed the Fn engine never sees the event, and the gate says why.
TEST(FunctionEventFeed, AClosedGateKeepsEventsFromTheEngine)
{
    struct Case {
        const char* name;
        std::function<void(FeedRig&)> close;
        QString reason; // empty: open
    };
    const Case cases[] = {
        {"open", [](FeedRig&) {}, {}},
        {"layer being repaired",
         [](FeedRig& rig) {
             // An invalid tap whose re-creation keeps failing leaves the layer in recovery, so the
             // gate is still closed when Fn is pressed.
             rig.taps.tap(Layer::hardware)->setValid(false);
             rig.taps.failCreations(Layer::hardware, 100);
             rig.supervisor->checkHealth(QStringLiteral("watchdog"));
         },
         QStringLiteral("recovering")},
        {"suspended", [](FeedRig& rig) { rig.suspended = true; }, QStringLiteral("suspended")},
        {"keys down from before",
         [](FeedRig& rig) {
             rig.keys.setKeyDown(56, true); // left shift, held through a recording
             // Armed while the key is down; the case never releases it, so the gate stays closed.
             rig.feed->armResumeGate(rig.keys.functionFlags());
         },
         QStringLiteral("waitingForRelease")},
        {"rebuild pending", [](FeedRig& rig) { rig.supervisor->requestRebuild(); }, QStringLiteral("rebuildPending")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        c.close(rig);
        const Verdict verdict = rig.pressFn();
        const QStringList gated = rig.linesWith("hotkey gate reason=");
        if (c.reason.isEmpty()) {
            EXPECT_EQ(verdict, Verdict::consume);
            EXPECT_TRUE(gated.isEmpty());
            EXPECT_TRUE(rig.gesture.fnKeyIsDown());
        } else {
            EXPECT_EQ(verdict, Verdict::pass);
            ASSERT_EQ(gated.size(), 1);
            // The trailing space makes the whole reason match, not just the start of a longer one.
            EXPECT_TRUE(gated[0].startsWith("hotkey gate reason=" + c.reason + " ")) << gated[0].toStdString();
            EXPECT_FALSE(rig.gesture.fnKeyIsDown());
        }
    }
}

// Removing the taps forgets what they held back: a later release is nobody's debt.
TEST(FunctionEventFeed, RemovingTheTapsForgetsTheHeldKeys)
{
    FeedRig rig;
    ASSERT_EQ(rig.pressFn(), Verdict::consume);
    rig.keys.setKeyDown(space, true);
    ASSERT_EQ(rig.send(KeyboardEvent::keyDown, space), Verdict::consume);
    EXPECT_TRUE(rig.feed->holdsKeysNow());
    rig.feed->removeTaps();
    EXPECT_FALSE(rig.feed->holdsKeysNow());
    EXPECT_FALSE(rig.supervisor->isValid(Layer::hardware));
    EXPECT_FALSE(rig.gesture.fnKeyIsDown());
    rig.keys.setKeyDown(space, false);
    EXPECT_EQ(rig.send(KeyboardEvent::keyUp, space), Verdict::pass);
}
