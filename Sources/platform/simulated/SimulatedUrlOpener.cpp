/*
 * Logs each accepted address and then runs the test's action on it; a refusal answers false and
 * does neither.
 */
#include "platform/simulated/SimulatedUrlOpener.h"

QCoro::Task<bool> SimulatedUrlOpener::open(QUrl url)
{
    std::function<void(const QUrl&)> action;
    {
        QMutexLocker lock(&m_mutex);
        if (m_refuses)
            co_return false;
        m_opened.append(url);
        action = m_onOpen;
    }
    // A copy run outside the lock, so the action may read openedUrls() or set another action.
    if (action)
        action(url);
    co_return true;
}

QList<QUrl> SimulatedUrlOpener::openedUrls() const
{
    QMutexLocker lock(&m_mutex);
    return m_opened;
}

void SimulatedUrlOpener::setRefuses(bool refuses)
{
    QMutexLocker lock(&m_mutex);
    m_refuses = refuses;
}

void SimulatedUrlOpener::setOnOpen(std::function<void(const QUrl&)> action)
{
    QMutexLocker lock(&m_mutex);
    m_onOpen = std::move(action);
}
