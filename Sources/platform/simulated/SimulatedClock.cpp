#include "platform/simulated/SimulatedClock.h"

#include <QCoro/QCoroTimer>

SimulatedClock::SimulatedClock(QDateTime start)
    : m_now(std::move(start))
{
}

QDateTime SimulatedClock::now() const
{
    QMutexLocker lock(&m_mutex);
    return m_now;
}

double SimulatedClock::uptime() const
{
    QMutexLocker lock(&m_mutex);
    return double(m_uptimeMs) / 1000.0;
}

QCoro::Task<> SimulatedClock::sleep(std::chrono::milliseconds duration)
{
    {
        QMutexLocker lock(&m_mutex);
        m_sleptMs += duration.count();
    }
    advance(duration);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

void SimulatedClock::advance(std::chrono::milliseconds by)
{
    QMutexLocker lock(&m_mutex);
    m_now = m_now.addMSecs(by.count());
    m_uptimeMs += by.count();
}

void SimulatedClock::setNow(const QDateTime& now)
{
    QMutexLocker lock(&m_mutex);
    m_now = now;
}

std::chrono::milliseconds SimulatedClock::totalSlept() const
{
    QMutexLocker lock(&m_mutex);
    return std::chrono::milliseconds(m_sleptMs);
}
