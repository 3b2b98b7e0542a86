/*
 * Checks how HotKeySystemRegistration turns the bindings of a store into registrar entries with
 * ids, and which of them the audio relay then acts on. The store is filled first and refusals are
 * set on the registrar before registerBindings() runs. After that, lookups by id, the held
 * shortcuts and the relay's starts must all agree with what the registrar accepted.
 */
#include "HotKeyTestSupport.h"

#include "hotkeys/HotKeySystemRegistration.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t opt = CarbonModifier::option;
constexpr std::uint32_t ctrl = CarbonModifier::control;

} // namespace

// A refused combination plays nothing and opens no microphone early; the registered ones
// do; unregistering forgets every id, and the next registration takes new ids.
TEST(HotKeySystemRegistration, OnlyRegisteredCombinationsPlayAndPrepare)
{
    HotKeyFakes fakes;
    // Binds the members of HotKeyFakes by position, so adding, removing or reordering a member
    // there means changing this line too.
    auto& [defaults, registrar, keys, clock, captured, log] = fakes;
    HotKeyAudioPreparationRelay relay;
    QList<QDateTime> starts;
    relay.attach([&](const QDateTime& at) { starts.append(at); }, [] {}, [] {});

    HotKeyBindingStore store(defaults, log, false);
    const HotKeyBinding optionK {40, opt, QStringLiteral("k")};
    const HotKeyBinding optionT {17, opt, QStringLiteral("t")};
    const HotKeyBinding controlP {35, ctrl, QStringLiteral("p")};
    ASSERT_TRUE(store.setBinding(optionK, HotKeyAction::voiceInput, 0));
    ASSERT_TRUE(store.setBinding(optionT, HotKeyAction::translation, 0));
    ASSERT_TRUE(store.setBinding(controlP, HotKeyAction::partialScreenshot, 0));
    // Any result other than 0 refuses the combination.
    registrar.setResult(17, opt, 10);

    HotKeySystemRegistration registration(registrar, relay, log);
    // True reports that at least one combination was refused. Bindings left to the Fn engine do
    // not count.
    EXPECT_TRUE(registration.registerBindings(store));
    using R = SimulatedHotKeyRegistrar::Registration;
    // The assistant keeps Fn + Space: left to the Fn engine.
    EXPECT_EQ(registrar.registered(), (QList<R> {{1, 40, opt}, {3, 35, ctrl}}));
    EXPECT_EQ(registration.action(1), HotKeyAction::voiceInput);
    // The refused Option+T was tried as id 2, so that id is spent and leads to no action.
    EXPECT_EQ(registration.action(2), std::nullopt);
    EXPECT_EQ(registration.action(3), HotKeyAction::partialScreenshot);
    EXPECT_TRUE(registration.holds(HotKeyAction::voiceInput, optionK));
    EXPECT_FALSE(registration.holds(HotKeyAction::translation, optionT));
    EXPECT_TRUE(registration.holdsVoiceShortcut());

    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1000, QTimeZone::utc());
    // Neither of these may start audio: Option+T was refused, and Control+P is registered but only
    // takes a screenshot.
    relay.prepare(17, opt, at);
    relay.prepare(35, ctrl, at);
    EXPECT_TRUE(starts.isEmpty());
    relay.prepare(40, opt, at);
    // The start receives the time of the press itself.
    EXPECT_EQ(starts, QList {at});

    registration.unregisterAll();
    EXPECT_TRUE(registrar.registered().isEmpty());
    EXPECT_EQ(registration.action(1), std::nullopt);
    EXPECT_FALSE(registration.holdsVoiceShortcut());
    // The combination was unregistered, so the count stays at the one start from before.
    relay.prepare(40, opt, at);
    EXPECT_EQ(starts.size(), 1);

    registrar.setResult(17, opt, 0);
    // With nothing refused this time the result is false, and numbering goes on from 4 although
    // ids 1 to 3 are free, so an old id cannot be taken for a new binding.
    EXPECT_FALSE(registration.registerBindings(store));
    EXPECT_EQ(registrar.registered(), (QList<R> {{4, 40, opt}, {5, 17, opt}, {6, 35, ctrl}}));
}

// A screenshot shortcut alone opens no microphone: the Fn engine's watchers are not
// wanted for it.
TEST(HotKeySystemRegistration, AScreenshotShortcutAloneIsNoVoiceShortcut)
{
    HotKeyFakes fakes;
    auto& [defaults, registrar, keys, clock, captured, log] = fakes;
    HotKeyAudioPreparationRelay relay;
    HotKeyBindingStore store(defaults, log, false);
    ASSERT_TRUE(store.setBinding({35, ctrl, QStringLiteral("p")}, HotKeyAction::partialScreenshot, 0));
    HotKeySystemRegistration registration(registrar, relay, log);
    // False here means no refusal; it says nothing about whether a voice shortcut exists.
    EXPECT_FALSE(registration.registerBindings(store));
    EXPECT_EQ(registration.action(1), HotKeyAction::partialScreenshot);
    EXPECT_FALSE(registration.holdsVoiceShortcut());
}
