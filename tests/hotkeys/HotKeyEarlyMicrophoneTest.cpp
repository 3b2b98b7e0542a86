/*
 * Checks that the microphone is prepared as early as a voice key allows, and who hears of it.
 * HotKeyEarlyMicrophone passes key events and presses to the relay, which counts starts and
 * confirms here, and reports to its owner through three callbacks recorded in told. Each case runs
 * twice, with the owner's callbacks and without them.
 */
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyCapture.h"
#include "hotkeys/HotKeyEarlyMicrophone.h"
#include "platform/input/KeyStateReader.h"
#include "platform/input/KeyboardEventTap.h"
#include "platform/simulated/SimulatedClock.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr std::uint32_t spaceKey = 49, aKey = 0;

// The clock and the relay must stay declared before the microphone, which is constructed from
// them; members are initialised in the order of declaration. The callbacks capture this, so a rig
// must not be copied or moved.
struct MicrophoneRig {
    SimulatedClock clock;
    HotKeyAudioPreparationRelay relay;
    HotKeyEarlyMicrophone microphone {relay, clock};
    int starts = 0;
    int confirms = 0;
    QStringList told; // the owner's callbacks

    MicrophoneRig()
    {
        relay.attach([this](const QDateTime&) { ++starts; }, [] {}, [this] { ++confirms; });
        // Bindings hold Carbon modifiers while key events carry event flags, so the Command flag
        // is converted to match the events made by keyDown.
        relay.setBindings(
            {{HotKeyAction::voiceInput,
              HotKeyBinding {.keyCode = spaceKey, .modifiers = HotKeyCapture::carbonModifiers(EventFlag::command)}}});
        microphone.setCallbacks(
            [this](HotKeyAction action, const QDateTime&) { told.append("system " + hotKeyActionTitle(action)); },
            [this](HotKeyAction action, const QDateTime&) { told.append("down " + hotKeyActionTitle(action)); },
            [this](HotKeyAction action, const QString& reason) {
                told.append("cancelled " + hotKeyActionTitle(action) + " " + reason);
            });
    }
};

KeyboardEvent keyDown(std::uint32_t key, std::uint64_t flags, bool repeat = false)
{
    return KeyboardEvent {KeyboardEvent::keyDown, key, flags, 1, repeat, 0};
}

} // namespace

TEST(HotKeyEarlyMicrophone, StartsForVoiceKeysAndTellsTheOwner)
{
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const QString voice = hotKeyActionTitle(HotKeyAction::voiceInput);
    struct Case {
        const char* name;
        std::function<void(HotKeyEarlyMicrophone&)> call;
        int starts;
        int confirms;
        QStringList told;
    };
    // A key going down, or Fn alone, starts without confirming, since it may still turn out to be
    // something else; a recognised press does both. A held key's repeats start nothing again. A
    // logged system press informs the owner alone, and not for a screenshot.
    const Case cases[] = {
        {"the voice shortcut goes down", [](auto& m) { m.keyWentDown(keyDown(spaceKey, EventFlag::command)); }, 1, 0, {}},
        {"its repeat", [](auto& m) { m.keyWentDown(keyDown(spaceKey, EventFlag::command, true)); }, 0, 0, {}},
        {"the key without its modifier", [](auto& m) { m.keyWentDown(keyDown(spaceKey, 0)); }, 0, 0, {}},
        {"another key", [](auto& m) { m.keyWentDown(keyDown(aKey, EventFlag::command)); }, 0, 0, {}},
        {"a recognised press", [&](auto& m) { m.pressed(HotKeyAction::voiceInput, at); }, 1, 1, {}},
        {"a system press logged", [&](auto& m) { m.systemPressLogged(HotKeyAction::voiceInput, at); }, 0, 0,
         {"system " + voice}},
        {"a screenshot press logged", [&](auto& m) { m.systemPressLogged(HotKeyAction::partialScreenshot, at); }, 0, 0,
         {}},
        {"Fn alone goes down", [&](auto& m) { m.standaloneDown(HotKeyAction::voiceInput, at); }, 1, 0,
         {"down " + voice}},
        {"Fn alone is spoilt", [](auto& m) { m.standaloneCancelled(HotKeyAction::voiceInput, QStringLiteral("combo")); },
         0, 0, {"cancelled " + voice + " combo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneRig rig;
        c.call(rig.microphone);
        EXPECT_EQ(rig.starts, c.starts);
        EXPECT_EQ(rig.confirms, c.confirms);
        EXPECT_EQ(rig.told, c.told);

        // Without the owner's callbacks only the relay hears of it.
        MicrophoneRig bare;
        // Empty callbacks must be skipped, not called, and must not keep the relay from preparing.
        bare.microphone.setCallbacks({}, {}, {});
        c.call(bare.microphone);
        EXPECT_EQ(bare.starts, c.starts);
        EXPECT_TRUE(bare.told.isEmpty());
    }
}
