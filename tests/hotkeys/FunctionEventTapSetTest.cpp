#include "hotkeys/FunctionEventTapSet.h"
#include "platform/simulated/input/SimulatedKeyboardEventTaps.h"

#include <gtest/gtest.h>

using Layer = KeyboardEventLayer;

// Each tap delivers with a context of its own, so a report from a tap that was replaced
// is told apart; a refused creation leaves no tap and still uses up a context.
TEST(FunctionEventTapSet, EachTapDeliversWithItsOwnContext)
{
    SimulatedKeyboardEventTaps taps;
    QList<std::pair<Layer, std::uint64_t>> delivered;
    FunctionEventTapSet set(&taps, [&](Layer layer, std::uint64_t context, const KeyboardEvent&) {
        delivered.append({layer, context});
        return KeyboardEventVerdict::consume;
    });
    EXPECT_TRUE(set.isTrusted());
    ASSERT_TRUE(set.create(Layer::hardware, nullptr));
    EXPECT_TRUE(set.isEnabled(Layer::hardware));
    EXPECT_EQ(set.context(Layer::hardware), 1u);
    EXPECT_EQ(set.generations().report(Layer::hardware, 1), set.generations().current());
    EXPECT_EQ(taps.deliver(Layer::hardware, KeyboardEvent {KeyboardEvent::keyDown, 49, 0, 1, false, 0}),
              KeyboardEventVerdict::consume);

    taps.failCreations(Layer::session, 1);
    EXPECT_FALSE(set.create(Layer::session, nullptr));
    EXPECT_FALSE(set.exists(Layer::session));
    EXPECT_EQ(set.context(Layer::session), std::nullopt);

    set.remove(Layer::hardware);
    EXPECT_FALSE(set.exists(Layer::hardware));
    EXPECT_EQ(set.generations().report(Layer::hardware, 1), std::nullopt);
    ASSERT_TRUE(set.create(Layer::hardware, nullptr));
    EXPECT_EQ(set.context(Layer::hardware), 3u);
    taps.deliver(Layer::hardware, KeyboardEvent {KeyboardEvent::keyDown, 49, 0, 2, false, 0});
    EXPECT_EQ(delivered, (QList<std::pair<Layer, std::uint64_t>> {{Layer::hardware, 1}, {Layer::hardware, 3}}));

    // A tap the system switched off is enabled again in place.
    taps.tap(Layer::hardware)->setEnabled(false);
    EXPECT_TRUE(set.isValid(Layer::hardware));
    EXPECT_FALSE(set.isEnabled(Layer::hardware));
    set.enable(Layer::hardware);
    EXPECT_TRUE(set.isEnabled(Layer::hardware));
}

TEST(FunctionEventTapSet, WithoutTapsNothingIsCreated)
{
    FunctionEventTapSet set(nullptr, [](Layer, std::uint64_t, const KeyboardEvent&) { return KeyboardEventVerdict::pass; });
    EXPECT_FALSE(set.isTrusted());
    EXPECT_FALSE(set.create(Layer::hardware, nullptr));
    EXPECT_FALSE(set.isValid(Layer::hardware));
}
