/*
 * Puts keys and triggers into words, with sessionTrigger() as the place that decides what an
 * action's trigger is right now. Where the desktop assigns the keys, the prompt, the shortcut list
 * and the names of bindings that belong to an action take their text from it; elsewhere it takes
 * the keys from displayName(). The two call each other only on opposite answers of
 * desktopAssignsKeys(), so they do not loop while that answer holds still. Nothing is cached: the
 * bindings, the registrar and the taps are asked anew.
 */
#include "hotkeys/HotKeyTriggerNames.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hotkeys/HotKeyBindingStore.h"
#include "hotkeys/HotKeyDisplay.h"
#include "platform/input/HotKeyRegistrar.h"
#include "platform/input/KeyboardEventTap.h"

namespace {

// Where the desktop assigns the keys, its dictation trigger stands for the Fn tap.
std::optional<QString> desktopTrigger(const KeyboardEventTaps* taps, const HotKeyBinding& binding)
{
    // Only Fn alone is replaced: a binding with another key code or with modifiers keeps its own
    // name.
    if (binding.keyCode != functionKeyCode || binding.modifiers != 0 || !taps)
        return std::nullopt;
    const QString title = taps->dictationKeyTitle();
    // No title gives nullopt, not an empty name, so callers go on to the key's own name.
    return title.isEmpty() ? std::nullopt : std::optional<QString>(title);
}

} // namespace

HotKeyTriggerNames::HotKeyTriggerNames(const HotKeyBindingStore& bindings, const HotKeyRegistrar& registrar,
                                       const KeyboardEventTaps* taps)
    : m_bindings(bindings)
    , m_registrar(registrar)
    , m_taps(taps)
{
}

bool HotKeyTriggerNames::desktopAssignsKeys() const
{
    return m_bindings.desktopAssignsKeys();
}

QString HotKeyTriggerNames::idlePromptText() const
{
    // Composed in Chinese; L10n::message translates it where it is shown.
    const SessionTrigger trigger = sessionTrigger(HotKeyAction::voiceInput);
    switch (trigger.kind) {
    case SessionTrigger::Kind::keys:
        return L10n::fill(QStringLiteral(L10N_MARK("按 {0} 开始语音输入，或直接说出你的需求。")), trigger.text);
    case SessionTrigger::Kind::command:
        return L10n::fill(QStringLiteral(L10N_MARK("运行 {0} 开始语音输入，或直接说出你的需求。")), trigger.text);
    case SessionTrigger::Kind::waiting: return waitingForDesktopText();
    case SessionTrigger::Kind::portalGone: return portalGoneText();
    case SessionTrigger::Kind::unassigned: break;
    }
    return unassignedKeyText();
}

QString HotKeyTriggerNames::waitingForDesktopText()
{
    return QStringLiteral(L10N_MARK("正在等待桌面的回应"));
}

QString HotKeyTriggerNames::unassignedKeyText()
{
    return QStringLiteral(L10N_MARK("桌面尚未分配按键"));
}

QString HotKeyTriggerNames::portalGoneText()
{
    return QStringLiteral(L10N_MARK("桌面门户已停止"));
}

HotKeyTriggerNames::SessionTrigger HotKeyTriggerNames::sessionTrigger(HotKeyAction action) const
{
    if (!desktopAssignsKeys())
        return {SessionTrigger::Kind::keys, displayName(m_bindings.binding(action))};
    // Keys the desktop named before it failed or was refused do not work now.
    const QString problem = m_taps->desktopShortcutsProblem();
    if (problem == QLatin1String("waiting"))
        return {SessionTrigger::Kind::waiting, {}};
    // Neither the keys nor the command paste while the portal is away.
    if (problem == QLatin1String("portalGone"))
        return {SessionTrigger::Kind::portalGone, {}};
    // "unassigned" tells of dictation, so another action may still hold keys; any further code,
    // such as "refused", skips them.
    if (problem.isEmpty() || problem == QLatin1String("unassigned")) {
        if (const QString keys = desktopKeyTitle(action); !keys.isEmpty())
            return {SessionTrigger::Kind::keys, keys};
    }
    // The command toggles dictation alone, so a translation without keys comes out as unassigned
    // instead.
    if (action == HotKeyAction::voiceInput)
        return {SessionTrigger::Kind::command, toggleDictationCommand()};
    return {SessionTrigger::Kind::unassigned, {}};
}

QString HotKeyTriggerNames::sessionTriggerText(HotKeyAction action) const
{
    const SessionTrigger trigger = sessionTrigger(action);
    switch (trigger.kind) {
    case SessionTrigger::Kind::keys:
    case SessionTrigger::Kind::command: return trigger.text;
    // The texts for a missing key are catalogue entries and are translated here, while keys and
    // commands go out as they are.
    case SessionTrigger::Kind::waiting: return L10n::text(waitingForDesktopText());
    case SessionTrigger::Kind::portalGone: return L10n::text(portalGoneText());
    case SessionTrigger::Kind::unassigned: break;
    }
    return L10n::text(unassignedKeyText());
}

QString HotKeyTriggerNames::shortcutDisplayText(HotKeyAction action) const
{
    if (desktopAssignsKeys())
        return sessionTriggerText(action);
    // Two bindings give "A / B"; an action with none gives an empty string.
    QStringList names;
    for (const HotKeyBinding& b : m_bindings.bindings(action))
        names.append(displayName(b));
    return names.join(QStringLiteral(" / "));
}

QString HotKeyTriggerNames::functionKeyDisplayName() const
{
    return HotKeyDisplay::functionKeyName(m_registrar.keyPositions().functionKeyName());
}

QString HotKeyTriggerNames::functionTapDisplayName() const
{
    // Goes through displayName() so that the desktop's trigger can take the place of the key.
    return displayName(HotKeyBinding::defaultVoiceInput());
}

QString HotKeyTriggerNames::displayName(const HotKeyBinding& binding) const
{
    if (desktopAssignsKeys()) {
        // A binding that belongs to no action has no trigger of the desktop's and is named by the
        // steps below.
        if (const std::optional<HotKeyAction> owner = m_bindings.action(binding))
            return sessionTriggerText(*owner);
    }
    if (const std::optional<QString> trigger = desktopTrigger(m_taps, binding))
        return *trigger;
    return HotKeyDisplay::displayName(binding, functionKeyDisplayName());
}

// Must take the same steps in the same order as displayName(), or a binding would be named
// differently as text and as parts.
QStringList HotKeyTriggerNames::displayParts(const HotKeyBinding& binding) const
{
    if (desktopAssignsKeys()) {
        // The desktop's text stays one part: "Ctrl+Alt+Space" is not split at its plus signs.
        if (const std::optional<HotKeyAction> owner = m_bindings.action(binding))
            return {sessionTriggerText(*owner)};
    }
    if (const std::optional<QString> trigger = desktopTrigger(m_taps, binding))
        return {*trigger};
    return HotKeyDisplay::displayParts(binding, functionKeyDisplayName());
}

QString HotKeyTriggerNames::desktopKeyTitle(HotKeyAction action) const
{
    // Null taps and taps without an answer both end as an empty title.
    const std::optional<QMap<QString, QString>> titles = m_taps ? m_taps->desktopKeyTitles() : std::nullopt;
    if (!titles)
        return {};
    // The screenshot has no entry to look up among the titles, so its title is empty whatever the
    // desktop holds.
    switch (action) {
    case HotKeyAction::voiceInput: return titles->value(QStringLiteral("dictation"));
    case HotKeyAction::translation: return titles->value(QStringLiteral("translation"));
    case HotKeyAction::assistantVoiceInput: return titles->value(QStringLiteral("assistant"));
    case HotKeyAction::partialScreenshot: break;
    }
    return {};
}
