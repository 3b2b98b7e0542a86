/*
 * Turns key codes into log text under a lock, so the bound set can be replaced while another
 * thread asks for a name.
 */
#include "hotkeys/LoggableKeys.h"

void LoggableKeys::setBoundKeys(std::set<std::uint32_t> keyCodes)
{
    std::lock_guard lock(m_lock);
    m_boundKeys = std::move(keyCodes);
}

QString LoggableKeys::name(std::uint32_t keyCode) const
{
    // 54 is logged as "54" even when unbound; 57 is left out of the range and becomes "other"
    // unless bound.
    const bool modifier = (keyCode >= 54 && keyCode <= 63 && keyCode != 57) || keyCode == 179;
    std::lock_guard lock(m_lock);
    return modifier || m_boundKeys.contains(keyCode) ? QString::number(keyCode) : QStringLiteral("other");
}

std::vector<QString> LoggableKeys::names(const std::set<std::uint32_t>& keyCodes) const
{
    std::vector<QString> texts;
    for (const std::uint32_t key : keyCodes)
        texts.push_back(name(key));
    return texts;
}
