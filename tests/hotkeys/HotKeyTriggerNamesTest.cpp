#include "HotKeyTestSupport.h"

#include "configuration/L10n.h"

#include <gtest/gtest.h>

namespace {

using Kind = HotKeyTriggerNames::SessionTrigger::Kind;

// The names over a store of its own, on a desktop that assigns the keys when given titles.
struct NamesRig : HotKeyFakes {
    SimulatedKeyboardEventTaps taps;
    std::optional<HotKeyBindingStore> store;
    std::optional<HotKeyTriggerNames> names;

    HotKeyTriggerNames& create(std::optional<QMap<QString, QString>> desktopTitles)
    {
        taps.setDesktopKeyTitles(desktopTitles);
        store.emplace(defaults, log, desktopTitles.has_value());
        names.emplace(*store, registrar, &taps);
        return *names;
    }
};

} // namespace

// Every state of the desktop's shortcut service gives one trigger per action, and the
// texts built from it (the shortcut text, the idle prompt, a binding's name) agree with it.
TEST(HotKeyTriggerNames, EachDesktopStateNamesOneTriggerPerAction)
{
    const QMap<QString, QString> titles {{QStringLiteral("dictation"), QStringLiteral("Ctrl+Alt+D")},
                                         {QStringLiteral("translation"), QStringLiteral("Ctrl+Alt+T")}};
    const QString command = HotKeyTriggerNames::toggleDictationCommand();
    struct Case {
        const char* name;
        std::optional<QMap<QString, QString>> titles;
        const char* problem;
        Kind voice;
        QString voiceText;
        Kind assistant;
        Kind translation;
        QString idlePrompt;
    };
    const Case cases[] = {
        {"X11: the bindings", std::nullopt, "", Kind::keys, QStringLiteral("Right Ctrl"), Kind::keys, Kind::keys,
         QStringLiteral("按 Right Ctrl 开始语音输入，或直接说出你的需求。")},
        {"desktop keys", titles, "", Kind::keys, QStringLiteral("Ctrl+Alt+D"), Kind::unassigned, Kind::keys,
         QStringLiteral("按 Ctrl+Alt+D 开始语音输入，或直接说出你的需求。")},
        {"some keys unassigned", titles, "unassigned", Kind::keys, QStringLiteral("Ctrl+Alt+D"), Kind::unassigned,
         Kind::keys, QStringLiteral("按 Ctrl+Alt+D 开始语音输入，或直接说出你的需求。")},
        {"no keys at all", QMap<QString, QString> {}, "unassigned", Kind::command, command, Kind::unassigned,
         Kind::unassigned, QStringLiteral("运行 %1 开始语音输入，或直接说出你的需求。").arg(command)},
        // Keys named before a refusal do not work now.
        {"refused", titles, "refused", Kind::command, command, Kind::unassigned, Kind::unassigned,
         QStringLiteral("运行 %1 开始语音输入，或直接说出你的需求。").arg(command)},
        {"waiting", titles, "waiting", Kind::waiting, {}, Kind::waiting, Kind::waiting,
         HotKeyTriggerNames::waitingForDesktopText()},
        {"portal gone", titles, "portalGone", Kind::portalGone, {}, Kind::portalGone, Kind::portalGone,
         HotKeyTriggerNames::portalGoneText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamesRig rig;
        rig.taps.setDesktopShortcutsProblem(QString::fromLatin1(c.problem));
        const HotKeyTriggerNames& names = rig.create(c.titles);
        const auto voice = names.sessionTrigger(HotKeyAction::voiceInput);
        EXPECT_EQ(voice.kind, c.voice);
        EXPECT_EQ(voice.text, c.voiceText);
        EXPECT_EQ(voice.pressable(), c.voice == Kind::keys);
        EXPECT_EQ(names.sessionTrigger(HotKeyAction::assistantVoiceInput).kind, c.assistant);
        EXPECT_EQ(names.sessionTrigger(HotKeyAction::translation).kind, c.translation);
        EXPECT_EQ(names.idlePromptText(), c.idlePrompt);
        const QString voiceText = names.sessionTriggerText(HotKeyAction::voiceInput);
        EXPECT_EQ(names.shortcutDisplayText(HotKeyAction::voiceInput), voiceText);
        EXPECT_EQ(names.displayName(HotKeyBinding::defaultVoiceInput()), voiceText);
        EXPECT_EQ(names.displayParts(HotKeyBinding::defaultVoiceInput()), QStringList {voiceText});
        if (c.voice == Kind::waiting) {
            EXPECT_EQ(voiceText, L10n::text(HotKeyTriggerNames::waitingForDesktopText()));
        }
        if (c.translation == Kind::unassigned) {
            EXPECT_EQ(names.sessionTriggerText(HotKeyAction::translation), L10n::text(HotKeyTriggerNames::unassignedKeyText()));
        }
    }
}

// Without the desktop assigning keys, the desktop's dictation trigger still names the Fn
// tap alone, and only that: a chord with Fn keeps the name of the key that plays Fn.
TEST(HotKeyTriggerNames, TheDesktopsDictationTriggerNamesTheFnTapAlone)
{
    NamesRig rig;
    rig.taps.setDictationKeyTitle(QStringLiteral("Super+D"));
    const HotKeyTriggerNames& names = rig.create(std::nullopt);
    EXPECT_EQ(names.functionTapDisplayName(), QStringLiteral("Super+D"));
    EXPECT_EQ(names.displayParts(HotKeyBinding::defaultVoiceInput()), QStringList {QStringLiteral("Super+D")});
    EXPECT_EQ(names.displayName(HotKeyBinding::defaultAssistantVoiceInput()), QStringLiteral("Right Ctrl + Space"));
    EXPECT_EQ(names.functionKeyDisplayName(), QStringLiteral("Right Ctrl"));
    EXPECT_EQ(names.desktopKeyTitle(HotKeyAction::voiceInput), QString());
}
