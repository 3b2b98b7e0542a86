#include "hotkeys/HeldKeyLedger.h"

#include <gtest/gtest.h>

namespace {

using Verdict = KeyboardEventVerdict;
using Layer = KeyboardEventLayer;
constexpr std::uint32_t space = 49, leftShift = 56;
constexpr std::uint64_t shiftFlags = EventFlag::shift | 0x2; // with the left side bit

KeyboardEvent key(std::uint32_t type, std::uint32_t code, bool repeat = false, qint64 pid = 0, std::uint64_t flags = 0)
{
    return KeyboardEvent {type, code, flags, 1, repeat, pid};
}

KeyStateReader::PolledKeys nothingDown()
{
    return KeyStateReader::PolledKeys {0, [](std::uint32_t) { return false; }};
}

} // namespace

// A consumed press has its repeats and its one release consumed; nothing after that.
TEST(HeldKeyLedger, AConsumedPressOwesItsRepeatsAndOneRelease)
{
    HeldKeyLedger ledger;
    EXPECT_FALSE(ledger.note(Layer::hardware, key(KeyboardEvent::keyDown, space), space).verdict);
    ledger.consumed(Layer::hardware, KeyboardEvent::keyDown, space);
    EXPECT_TRUE(ledger.holdsKeys());
    EXPECT_EQ(ledger.note(Layer::hardware, key(KeyboardEvent::keyDown, space, true), space).verdict, Verdict::consume);
    const auto release = ledger.note(Layer::hardware, key(KeyboardEvent::keyUp, space), space);
    EXPECT_EQ(release.verdict, Verdict::consume);
    EXPECT_TRUE(release.releasedHeldKey);
    EXPECT_FALSE(ledger.holdsKeys());
    EXPECT_FALSE(ledger.note(Layer::hardware, key(KeyboardEvent::keyUp, space), space).verdict);
}

// Once every modifier has been up for 80 ms, a held key no longer down stops holding the
// poll awake, and its release, when it comes, is still consumed.
TEST(HeldKeyLedger, AReleaseTheTapsMissedIsStillOwedLate)
{
    HeldKeyLedger ledger;
    ledger.consumed(Layer::hardware, KeyboardEvent::keyDown, space);
    ledger.poll(nothingDown(), 10.0);
    EXPECT_TRUE(ledger.holdsKeys());
    EXPECT_FALSE(ledger.settled());
    ledger.poll(nothingDown(), 10.08);
    EXPECT_FALSE(ledger.holdsKeys());
    EXPECT_TRUE(ledger.settled());
    EXPECT_EQ(ledger.note(Layer::hardware, key(KeyboardEvent::keyUp, space), space).verdict, Verdict::consume);

    // A modifier down restarts the 80 ms.
    ledger.consumed(Layer::hardware, KeyboardEvent::keyDown, space);
    KeyStateReader::PolledKeys shiftDown;
    shiftDown.flags = EventFlag::shift;
    ledger.poll(shiftDown, 10.1);
    ledger.poll(nothingDown(), 10.15);
    EXPECT_TRUE(ledger.holdsKeys());
}

// A held modifier owes the change that releases it, whatever the gesture decides.
TEST(HeldKeyLedger, AHeldModifierOwesItsRelease)
{
    HeldKeyLedger ledger;
    EXPECT_FALSE(ledger.note(Layer::hardware, key(KeyboardEvent::flagsChanged, leftShift, false, 0, shiftFlags), leftShift).owed);
    ledger.consumed(Layer::hardware, KeyboardEvent::flagsChanged, leftShift);
    EXPECT_TRUE(ledger.holdsKeys());
    EXPECT_TRUE(ledger.note(Layer::hardware, key(KeyboardEvent::flagsChanged, leftShift), leftShift).owed);
    EXPECT_FALSE(ledger.holdsKeys());
}

// An event that found the state busy is answered from what its layer held back; the
// releases it saw are forgotten at the next reset, once.
TEST(HeldKeyLedger, ContendedEventsAreAnsweredFromTheLayersHeldKeys)
{
    struct Case {
        const char* name;
        Layer layer;
        KeyboardEvent event;
        Verdict verdict;
        bool stillHeld; // after the reset
    };
    const qint64 own = 4242;
    const Case cases[] = {
        {"the held key's release", Layer::hardware, key(KeyboardEvent::keyUp, space), Verdict::consume, false},
        {"its repeat", Layer::hardware, key(KeyboardEvent::keyDown, space, true), Verdict::consume, true},
        {"a new press of it", Layer::hardware, key(KeyboardEvent::keyDown, space), Verdict::pass, false},
        {"on the other layer", Layer::session, key(KeyboardEvent::keyUp, space, false, 77), Verdict::pass, true},
        {"a hardware event at the session layer", Layer::session, key(KeyboardEvent::keyUp, space), Verdict::pass, true},
        {"our own paste", Layer::hardware, key(KeyboardEvent::keyUp, space, false, own), Verdict::pass, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldKeyLedger ledger;
        ledger.consumed(Layer::hardware, KeyboardEvent::keyDown, space);
        EXPECT_FALSE(ledger.contentionResetPending());
        EXPECT_EQ(ledger.contendedEvent(c.layer, c.event, space, own), c.verdict);
        EXPECT_TRUE(ledger.contentionResetPending());
        EXPECT_FALSE(ledger.settled());
        EXPECT_TRUE(ledger.takeContentionReset());
        EXPECT_FALSE(ledger.takeContentionReset());
        EXPECT_EQ(ledger.holdsKeys(), c.stillHeld);
    }
}
