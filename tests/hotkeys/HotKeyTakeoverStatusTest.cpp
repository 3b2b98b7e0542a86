/*
 * Checks the sentence HotKeyTakeoverStatus shows for combinations of tap state, bindings and
 * refusals. Each case builds a store and registers its bindings, with or without a refusal, before
 * the status is asked, because the sentence depends on the outcome of that registration.
 */
#include "HotKeyTestSupport.h"

#include "hotkeys/HotKeySystemRegistration.h"
#include "hotkeys/HotKeyTakeoverStatus.h"

#include <gtest/gtest.h>

// The sentence follows the taps and the registrations: a refused combination is named even
// while the Fn taps work, and only bindings without Fn leave the taps out of it.
TEST(HotKeyTakeoverStatus, TheSentenceFollowsTheTapsAndTheRegistrations)
{
    using Taps = HotKeyTakeoverStatus::Taps;
    const HotKeyBinding optionK {40, CarbonModifier::option, QStringLiteral("k")};
    struct Case {
        const char* name;
        bool fnBindings;
        bool refused;
        // Three flags in order: rebuilding, a tap at the hardware layer, a tap at the session
        // layer. Empty braces mean none of them.
        Taps taps;
        QString message;
    };
    const QString refusal = QStringLiteral("部分快捷键注册失败，请检查系统快捷键冲突后重试。");
    // A refusal outranks the state of the taps: the third and fourth rows have the same taps, and
    // only the refusal changes the sentence.
    const Case cases[] = {
        {"rebuilding", true, false, {true, true, true}, QStringLiteral("请松开所有快捷键，随后重新接管。")},
        {"Fn taps at the hardware layer", true, false, {false, true, true},
         QStringLiteral("监听已建立，请按 Right Ctrl 验证。")},
        {"a refusal beside working Fn taps", true, true, {false, false, true}, refusal},
        {"the session layer alone", true, false, {false, false, true},
         QStringLiteral("已建立兼容监听，无法优先拦截；请检查辅助功能权限。")},
        {"no tap", true, false, {}, QStringLiteral("快捷键监听未能建立，请检查辅助功能权限。")},
        {"no Fn binding", false, false, {}, QStringLiteral("普通快捷键已注册，请按已设置的组合键验证。")},
        {"no Fn binding, one refused", false, true, {false, true, true}, refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HotKeyFakes fakes;
        HotKeyAudioPreparationRelay relay;
        HotKeyBindingStore store(fakes.defaults, fakes.log, false);
        HotKeyTriggerNames names(store, fakes.registrar, nullptr);
        HotKeySystemRegistration registration(fakes.registrar, relay, fakes.log);
        ASSERT_TRUE(store.addBinding(optionK, HotKeyAction::voiceInput));
        // Index 0 is each action's default Fn binding, so this loop leaves no binding with Fn.
        // Option+K was added behind the voice default and survives, which the last case needs for
        // its refusal.
        if (!c.fnBindings) {
            for (const HotKeyAction action : allHotKeyActions) {
                // The action's number gives each one a key code of its own, and Control keeps them
                // all apart from Option+K.
                const HotKeyBinding plain {static_cast<std::uint32_t>(static_cast<int>(action) + 11), CarbonModifier::control,
                                           QStringLiteral("x")};
                ASSERT_TRUE(store.setBinding(plain, action, 0));
            }
        }
        // Has to come before registerBindings(), which is when the registrar answers.
        if (c.refused)
            fakes.registrar.setResult(40, CarbonModifier::option, 10);
        registration.registerBindings(store);
        const HotKeyTakeoverStatus status(store, names, registration, nullptr);
        EXPECT_EQ(status.message(c.taps), c.message);
    }
}
