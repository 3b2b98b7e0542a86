/*
 * Records each paste as its key chord, ctrl+shift+v for a terminal's window class and ctrl+v
 * otherwise, then runs the test's paste action; a scripted failure does neither.
 */
#include "platform/simulated/SimulatedSyntheticKeys.h"

bool SimulatedSyntheticKeys::sendPaste(const std::optional<QString>& windowClass)
{
    std::function<void()> action;
    {
        QMutexLocker locker(&m_mutex);
        if (m_fails)
            return false;
        m_posted.append(isTerminal(windowClass) ? QStringLiteral("ctrl+shift+v") : QStringLiteral("ctrl+v"));
        action = m_onPaste;
    }
    // Called after unlocking, so the action may read posted().
    if (action)
        action();
    return true;
}

QStringList SimulatedSyntheticKeys::posted() const
{
    QMutexLocker locker(&m_mutex);
    return m_posted;
}

void SimulatedSyntheticKeys::setFails(bool fails)
{
    QMutexLocker locker(&m_mutex);
    m_fails = fails;
}

void SimulatedSyntheticKeys::setOnPaste(std::function<void()> action)
{
    QMutexLocker locker(&m_mutex);
    m_onPaste = std::move(action);
}
