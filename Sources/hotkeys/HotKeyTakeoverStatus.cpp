/*
 * Chooses one sentence that tells the user whether the shortcuts work and, if not, what to do.
 * message() tries the cases in a fixed order and returns at the first that fits: a pending
 * rebuild, keys assigned by the desktop, bindings with Fn, and last plain combinations. Where the
 * desktop may be the cause it asks desktopShortcutsMessage(), which turns the taps' problem code
 * into advice and gives an empty string when there is none. Nothing is cached, so each call asks
 * the objects passed to the constructor again.
 */
#include "hotkeys/HotKeyTakeoverStatus.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hotkeys/HotKeyBindingStore.h"
#include "hotkeys/HotKeySystemRegistration.h"
#include "platform/input/KeyboardEventTap.h"

using SessionTrigger = HotKeyTriggerNames::SessionTrigger;

// Keeps references and a bare pointer, so everything passed in must outlive this object.
HotKeyTakeoverStatus::HotKeyTakeoverStatus(const HotKeyBindingStore& bindings, const HotKeyTriggerNames& names,
                                           const HotKeySystemRegistration& registration, const KeyboardEventTaps* taps)
    : m_bindings(bindings)
    , m_names(names)
    , m_registration(registration)
    , m_taps(taps)
{
}

QString HotKeyTakeoverStatus::desktopShortcutsMessage() const
{
    return desktopShortcutsMessage(m_taps ? m_taps->desktopShortcutsProblem() : QString());
}

QString HotKeyTakeoverStatus::desktopShortcutsMessage(const QString& problem)
{
    if (problem.isEmpty())
        return {};
    if (problem == QLatin1String("waiting"))
        return HotKeyTriggerNames::waitingForDesktopText();
    if (problem == QLatin1String("portalGone"))
        return QStringLiteral(L10N_MARK("桌面门户已停止，快捷键和粘贴暂不可用；门户重新启动后会自动恢复，无需重新打开应用。"));
    if (problem == QLatin1String("shortcutsMissing"))
        return QStringLiteral(L10N_MARK("此桌面不提供全局快捷键。请在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation。"));
    if (problem == QLatin1String("unassigned"))
        return QStringLiteral(L10N_MARK("桌面没有为听写分配按键。请在系统设置的快捷键页面为 Vocari 的 Dictation 设置按键，或添加自定义快捷键，命令为 orvane --toggle-dictation。"));
    if (problem == QLatin1String("refused") || problem == QLatin1String("cancelled"))
        return QStringLiteral(L10N_MARK("全局快捷键未获允许。可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation；或重新打开应用，在桌面弹出的对话框中允许。"));
    // Not the user's refusal: the desktop's portal does not know which application asks.
    if (problem == QLatin1String("appIdRequired"))
        return QStringLiteral(L10N_MARK("桌面门户要求已注册的应用 ID，快捷键和粘贴暂不可用。请确认 Vocari 的桌面文件已安装后重新打开应用；也可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation。"));
    if (problem == QLatin1String("endedByDesktop"))
        return QStringLiteral(L10N_MARK("桌面结束了 Vocari 的全局快捷键。重新打开应用会再次申请；也可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation。"));
    if (problem == QLatin1String("timedOut"))
        return QStringLiteral(L10N_MARK("桌面未回应全局快捷键请求。可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation；或重新打开应用再试。"));
    // Any other non-empty code ends here, so a new one still gives advice instead of an empty
    // string, which callers take for no problem.
    return QStringLiteral(L10N_MARK("桌面未能注册全局快捷键。可在系统键盘设置中添加自定义快捷键，命令为 orvane --toggle-dictation；或在系统设置的快捷键页面检查冲突后重新打开应用。"));
}

QString HotKeyTakeoverStatus::message(const Taps& taps) const
{
    if (taps.rebuildPending)
        return QStringLiteral(L10N_MARK("请松开所有快捷键，随后重新接管。"));
    if (m_bindings.desktopAssignsKeys()) {
        // The desktop's shortcuts are the only keys here: nothing else was registered, so
        // nothing can conflict, and the status names what the desktop says.
        const SessionTrigger trigger = m_names.sessionTrigger(HotKeyAction::voiceInput);
        if (trigger.kind == SessionTrigger::Kind::keys)
            return L10n::fill(QStringLiteral(L10N_MARK("监听已建立，请按 {0} 验证。")), trigger.text);
        if (trigger.kind == SessionTrigger::Kind::waiting)
            return HotKeyTriggerNames::waitingForDesktopText();
        // What is left is a command or a portal that went away. With no problem reported and no
        // key for dictation the note is empty, and the text for "unassigned" fills in.
        const QString desktopNote = desktopShortcutsMessage();
        return desktopNote.isEmpty() ? desktopShortcutsMessage(QStringLiteral("unassigned")) : desktopNote;
    }
    bool refused = false;
    for (const HotKeyAction action : allHotKeyActions) {
        for (const HotKeyBinding& binding : m_bindings.bindings(action)) {
            // registerBindings() takes only bindings without Fn, so holds() would not find these
            // and each would count as refused.
            if (binding.involvesFunctionKey())
                continue;
            // One binding not held is enough: with two held and one not, refused ends true.
            refused = refused || !m_registration.holds(action, binding);
        }
    }
    const QString refusal = QStringLiteral(L10N_MARK("部分快捷键注册失败，请检查系统快捷键冲突后重试。"));
    // With neither tap enabled a refusal is passed over here, since the missing listener is the
    // wider failure and the texts further down name it.
    if (m_bindings.anyInvolvesFunctionKey()) {
        // A working Fn listener does not hide a combination another program holds.
        if (refused && (taps.hardwareEnabled || taps.sessionEnabled))
            return refusal;
        if (taps.hardwareEnabled) {
            // Where the desktop assigns the keys, the user presses its trigger, not Fn.
            if (const QString title = m_taps ? m_taps->dictationKeyTitle() : QString(); !title.isEmpty())
                return L10n::fill(QStringLiteral(L10N_MARK("监听已建立，请按 {0} 验证。")), title);
            if (const QString desktopNote = desktopShortcutsMessage(); !desktopNote.isEmpty())
                return desktopNote;
            // The dictation's own key: Fn only while dictation is still bound to it.
            return L10n::fill(QStringLiteral(L10N_MARK("监听已建立，请按 {0} 验证。")),
                              m_names.displayName(m_bindings.binding(HotKeyAction::voiceInput)));
        }
        if (taps.sessionEnabled)
            return QStringLiteral(L10N_MARK("已建立兼容监听，无法优先拦截；请检查辅助功能权限。"));
        // No tap is enabled: a reason from the desktop is more exact than the general
        // accessibility advice below.
        if (const QString desktopNote = desktopShortcutsMessage(); !desktopNote.isEmpty())
            return desktopNote;
        return QStringLiteral(L10N_MARK("快捷键监听未能建立，请检查辅助功能权限。"));
    }
    if (refused)
        return refusal;
    return QStringLiteral(L10N_MARK("普通快捷键已注册，请按已设置的组合键验证。"));
}
