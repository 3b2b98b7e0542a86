/*
 * Holds three callbacks, a blocked flag and a list of bindings behind one mutex, and decides for
 * each hot-key event whether a callback runs. Both forms of prepare end in the start callback: one
 * is told the action, the other looks for a stored binding that matches the raw key and mask.
 * Until attach has run the callbacks are empty and every request passes without effect.
 */
#include "hotkeys/HotKeyAudioPreparationRelay.h"

#include <algorithm>

HotKeyAudioPreparationRelay& HotKeyAudioPreparationRelay::shared()
{
    static HotKeyAudioPreparationRelay relay;
    return relay;
}

void HotKeyAudioPreparationRelay::attach(Start start, Callback cancel, Callback confirm)
{
    std::lock_guard lock(m_lock);
    m_start = std::move(start);
    m_cancel = std::move(cancel);
    m_confirm = std::move(confirm);
}

void HotKeyAudioPreparationRelay::setBindings(const QList<std::pair<HotKeyAction, HotKeyBinding>>& bindings)
{
    std::lock_guard lock(m_lock);
    m_bindings.clear();
    for (const auto& pair : bindings) {
        if (pair.first != HotKeyAction::partialScreenshot)
            m_bindings.append(pair);
    }
}

void HotKeyAudioPreparationRelay::setBlocked(bool blocked)
{
    Callback cancel;
    {
        // The flag changes in the same locked section that copies the callback, so a later prepare
        // already sees the block when cancel runs. Unblocking leaves the local copy empty and
        // calls nothing.
        std::lock_guard lock(m_lock);
        m_blocked = blocked;
        if (blocked)
            cancel = m_cancel;
    }
    if (cancel)
        cancel();
}

void HotKeyAudioPreparationRelay::prepare(HotKeyAction action, const QDateTime& triggeredAt)
{
    Start start;
    {
        std::lock_guard lock(m_lock);
        if (m_blocked || action == HotKeyAction::partialScreenshot)
            return;
        start = m_start;
    }
    if (start)
        start(triggeredAt);
}

void HotKeyAudioPreparationRelay::prepare(std::uint32_t keyCode, std::uint32_t modifiers, const QDateTime& triggeredAt)
{
    Start start;
    {
        std::lock_guard lock(m_lock);
        if (m_blocked)
            return;
        const HotKeyBinding pressed {.keyCode = keyCode, .modifiers = modifiers};
        const bool matches = std::any_of(m_bindings.cbegin(), m_bindings.cend(),
                                         [&](const auto& pair) { return pair.second.usesSameKeys(pressed); });
        // With no bindings set, any_of yields false and a raw key-down ends here.
        if (!matches)
            return;
        start = m_start;
    }
    if (start)
        start(triggeredAt);
}

void HotKeyAudioPreparationRelay::cancelPreparation(const QString& reason)
{
    // Both reasons return before the callback is fetched, so a preparation already under way
    // continues.
    if (reason == QLatin1String("functionCombo") || reason == QLatin1String("functionRemapCombo"))
        return;
    Callback cancel;
    {
        std::lock_guard lock(m_lock);
        cancel = m_cancel;
    }
    if (cancel)
        cancel();
}

void HotKeyAudioPreparationRelay::confirmStart(HotKeyAction action)
{
    Callback confirm;
    {
        std::lock_guard lock(m_lock);
        if (m_blocked || action == HotKeyAction::partialScreenshot)
            return;
        confirm = m_confirm;
    }
    if (confirm)
        confirm();
}
