#include "platform/simulated/SimulatedSettingsOpener.h"

bool SimulatedSettingsOpener::open(SystemPermission permission)
{
    QMutexLocker locker(&m_mutex);
    if (m_fails)
        return false;
    m_opened.append(permission);
    return true;
}

bool SimulatedSettingsOpener::openShortcuts()
{
    QMutexLocker locker(&m_mutex);
    if (m_fails)
        return false;
    ++m_shortcutPages;
    return true;
}

int SimulatedSettingsOpener::openedShortcutPages() const
{
    QMutexLocker locker(&m_mutex);
    return m_shortcutPages;
}

QList<SystemPermission> SimulatedSettingsOpener::openedPages() const
{
    QMutexLocker locker(&m_mutex);
    return m_opened;
}

void SimulatedSettingsOpener::setFails(bool fails)
{
    QMutexLocker locker(&m_mutex);
    m_fails = fails;
}
