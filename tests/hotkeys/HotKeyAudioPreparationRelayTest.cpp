/*
 * Drives the relay with counting callbacks to check when audio preparation starts, is confirmed or
 * is cancelled. Presses come in as a named action or as a raw key code with modifiers, which the
 * relay looks up in its bindings. Blocking cancels at once and then shuts out both prepare and
 * confirmStart until it is lifted.
 */
#include "hotkeys/HotKeyAudioPreparationRelay.h"

#include <gtest/gtest.h>

namespace {

struct Calls {
    int starts = 0;
    int cancels = 0;
    int confirms = 0;
};

// The callbacks keep a reference to calls, so the counters must stay alive while the relay can
// still call them.
void attach(HotKeyAudioPreparationRelay& relay, Calls& calls)
{
    relay.attach([&calls](const QDateTime&) { ++calls.starts; }, [&calls] { ++calls.cancels; },
                 [&calls] { ++calls.confirms; });
}

} // namespace

TEST(HotKeyAudioPreparationRelay, VoiceActionsPrepareAndConfirmUnlessBlocked)
{
    HotKeyAudioPreparationRelay relay;
    relay.prepare(HotKeyAction::voiceInput, QDateTime::currentDateTimeUtc()); // nothing attached yet
    Calls calls;
    attach(relay, calls);
    relay.prepare(HotKeyAction::voiceInput, QDateTime::currentDateTimeUtc());
    relay.confirmStart(HotKeyAction::translation);
    relay.prepare(HotKeyAction::partialScreenshot, QDateTime::currentDateTimeUtc());
    relay.confirmStart(HotKeyAction::partialScreenshot);
    // voiceInput gave the one start and translation the one confirm; the partialScreenshot calls
    // moved neither counter.
    EXPECT_EQ(calls.starts, 1);
    EXPECT_EQ(calls.confirms, 1);

    relay.setBlocked(true);
    EXPECT_EQ(calls.cancels, 1);
    relay.prepare(HotKeyAction::voiceInput, QDateTime::currentDateTimeUtc());
    relay.confirmStart(HotKeyAction::voiceInput);
    EXPECT_EQ(calls.starts, 1);
    EXPECT_EQ(calls.confirms, 1);
    relay.setBlocked(false);
    EXPECT_EQ(calls.starts, 1); // unblocking starts nothing
    EXPECT_EQ(calls.cancels, 1);
}

TEST(HotKeyAudioPreparationRelay, RawKeyDownsMatchExactlyOneVoiceBinding)
{
    HotKeyAudioPreparationRelay relay;
    Calls calls;
    attach(relay, calls);
    relay.setBindings({{HotKeyAction::assistantVoiceInput, {49, 0x20000, QStringLiteral("Space")}},
                       {HotKeyAction::partialScreenshot, {35, 0x20000, QStringLiteral("P")}}});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Modifiers must match exactly: 0x20200 holds the bound 0x20000 plus one more bit and starts
    // nothing. The last case does match a binding, but that of a screenshot.
    struct Case {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        int starts;
    } cases[] = {{49, 0x20000, 1}, {49, 0x20200, 0}, {49, 0, 0}, {35, 0x20000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyCode);
        // The cases share one relay, so the counter is cleared to show the effect of this key
        // alone.
        calls.starts = 0;
        relay.prepare(c.keyCode, c.modifiers, now);
        EXPECT_EQ(calls.starts, c.starts);
    }
}

TEST(HotKeyAudioPreparationRelay, AnFnChordKeepsThePreparation)
{
    HotKeyAudioPreparationRelay relay;
    Calls calls;
    attach(relay, calls);
    relay.cancelPreparation(QStringLiteral("functionCombo"));
    relay.cancelPreparation(QStringLiteral("functionRemapCombo"));
    EXPECT_EQ(calls.cancels, 0);
    relay.cancelPreparation(QStringLiteral("otherFnCombo"));
    relay.setBlocked(true);
    relay.cancelPreparation(QStringLiteral("nonFnKeyDown")); // cancels while blocked too
    // One each from otherFnCombo, setBlocked(true) and nonFnKeyDown.
    EXPECT_EQ(calls.cancels, 3);
}
