#include "FunctionPartsRig.h"

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

namespace {

using Layer = KeyboardEventLayer;

} // namespace

TEST(EventTapSupervisor, FollowsWhetherTheTapsAreWanted)
{
    struct Case {
        const char* name;
        bool installsSystemEventTaps;
        bool wanted;
        int creations;
        bool requested;
        QStringList calls;
    };
    const Case cases[] = {
        {"wanted", true, true, 1, true, {"changed"}},
        {"not wanted", true, false, 0, false, {"removeAll"}},
        {"no system taps", false, true, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupervisorRig rig(c.installsSystemEventTaps);
        rig.supervisor->follow(c.wanted);
        EXPECT_EQ(rig.taps.creations(Layer::hardware), c.creations);
        EXPECT_EQ(rig.taps.creations(Layer::session), c.creations);
        EXPECT_EQ(rig.supervisor->requested(), c.requested);
        EXPECT_EQ(rig.host.calls, c.calls);
    }
}

// A new keymap asks for a rebuild; it waits while keys are down, so a gesture is never torn apart.
TEST(EventTapSupervisor, ANewKeymapRebuildsTheTapsOnceEveryKeyIsUp)
{
    SupervisorRig rig;
    rig.supervisor->follow(true);
    rig.host.calls.clear();
    rig.taps.deliver(Layer::hardware, KeyboardEvent {.type = KeyboardEvent::keymapChanged});
    ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("functionTap keymapChanged").isEmpty(); }));
    EXPECT_EQ(rig.host.calls, (QStringList {"abandon", "hold"}));
    EXPECT_TRUE(rig.supervisor->rebuildPending());

    rig.host.held = true;
    rig.supervisor->install();
    EXPECT_EQ(rig.taps.creations(Layer::hardware), 1);
    EXPECT_TRUE(rig.supervisor->rebuildPending());

    rig.host.held = false;
    rig.supervisor->install();
    EXPECT_EQ(rig.taps.creations(Layer::hardware), 2);
    EXPECT_EQ(rig.taps.creations(Layer::session), 2);
    EXPECT_FALSE(rig.supervisor->rebuildPending());
    EXPECT_EQ(rig.host.calls.filter("removeAll").size(), 1);

    // A report of a tap that is gone does nothing.
    rig.supervisor->keymapChanged(Layer::hardware, 1);
    rig.taps.disable(Layer::session);
    ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("recovery succeeded").isEmpty(); }));
    EXPECT_EQ(rig.linesWith("functionTap keymapChanged").size(), 1);
}

// A tap switched off is enabled again in place; a lost one is rebuilt, and while its
// creation keeps failing it is retried on the back-off, not on every health check.
TEST(EventTapSupervisor, RepairsInPlaceOrRebuildsOnTheBackOff)
{
    SupervisorRig rig;
    rig.supervisor->follow(true);
    rig.taps.disable(Layer::hardware);
    ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("recovery succeeded").isEmpty(); }));
    EXPECT_EQ(rig.linesWith("recovery succeeded"),
              QStringList {"hotkey recovery succeeded location=hardware reason=systemDisabled"});
    EXPECT_EQ(rig.taps.creations(Layer::hardware), 1);
    EXPECT_TRUE(rig.supervisor->isEnabled(Layer::hardware));
    EXPECT_EQ(rig.host.calls.filter("lost"), QStringList {"lost tapDisabled"});

    rig.host.calls.clear();
    rig.taps.tap(Layer::hardware)->setValid(false);
    rig.taps.failCreations(Layer::hardware, 100);
    rig.taps.setTrusted(false);
    rig.supervisor->checkHealth(QStringLiteral("watchdog"));
    EXPECT_EQ(rig.taps.creations(Layer::hardware), 1); // nothing without trust
    rig.taps.setTrusted(true);
    for (int check = 0; check < 3; ++check)
        rig.supervisor->checkHealth(QStringLiteral("watchdog"));
    EXPECT_EQ(rig.taps.creations(Layer::hardware), 2);
    EXPECT_EQ(rig.supervisor->recoveryPolicy(Layer::hardware).consecutiveFailures, 1);
    EXPECT_EQ(rig.linesWith("recovery retry"),
              QStringList {"hotkey recovery retry location=hardware delaySec=0.5 generation=0"});
    EXPECT_EQ(rig.host.calls.filter("lost"), QStringList {"lost healthTapDisabled"});

    // The retry comes after the back-off and finds the system willing again.
    rig.taps.failCreations(Layer::hardware, 0);
    rig.clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(waitUntil([&] { return !rig.linesWith("reason=retry").isEmpty(); }));
    EXPECT_EQ(rig.linesWith("reason=retry"), QStringList {"hotkey recovery succeeded location=hardware reason=retry"});
    EXPECT_EQ(rig.taps.creations(Layer::hardware), 3);
    EXPECT_EQ(rig.supervisor->recoveryPolicy(Layer::hardware), EventTapRecoveryPolicy {});
    EXPECT_FALSE(rig.supervisor->anyLayerRecovering());
}

// A wake voids the back-off and every repair queued before it.
TEST(EventTapSupervisor, AWakeStartsAfresh)
{
    SupervisorRig rig;
    rig.taps.failCreations(Layer::hardware, 100);
    rig.supervisor->follow(true);
    ASSERT_EQ(rig.supervisor->recoveryPolicy(Layer::hardware).consecutiveFailures, 1);
    rig.host.calls.clear();
    rig.supervisor->checkHealth(QStringLiteral("didWake"));
    EXPECT_EQ(rig.host.calls, (QStringList {"abandon", "hold", "removeAll", "changed", "lost healthTapDisabled"}));
    EXPECT_EQ(rig.taps.creations(Layer::hardware), 2); // tried at once, back-off or not
    EXPECT_EQ(rig.supervisor->recoveryPolicy(Layer::hardware).consecutiveFailures, 1);
    EXPECT_EQ(rig.linesWith("recovery retry").value(1),
              QStringLiteral("hotkey recovery retry location=hardware delaySec=0.5 generation=2"));
}
