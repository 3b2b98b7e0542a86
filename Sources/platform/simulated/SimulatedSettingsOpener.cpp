/*
 * Keeps a list of opened permission pages and a count of shortcut pages under one mutex; while the
 * failure flag is set, requests are answered false and leave no record.
 */
#include "platform/simulated/SimulatedSettingsOpener.h"

bool SimulatedSettingsOpener::open(SystemPermission permission)
{
    QMutexLocker locker(&m_mutex);
    if (m_fails)
        return false;
    m_opened.append(permission);
    return true;
}

void SimulatedSettingsOpener::openShortcuts(std::function<void(bool opened)> done)
{
    bool opened = false;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_fails)
            ++m_shortcutPages;
        opened = !m_fails;
    }
    // Called after unlocking, because the mutex is not recursive and the callback may read this
    // object.
    done(opened);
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
