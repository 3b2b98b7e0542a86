#include "SteppedClock.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

namespace {

const QDateTime origin = QDateTime(QDate(2025, 3, 7), QTime(6, 5, 9), Qt::UTC);

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

} // namespace

QDateTime SteppedClock::now() const
{
    std::lock_guard lock(m_mutex);
    return origin.addMSecs(m_nowMs);
}

double SteppedClock::uptime() const
{
    std::lock_guard lock(m_mutex);
    return 1000.0 + double(m_nowMs) / 1000.0;
}

QCoro::Task<> SteppedClock::sleep(std::chrono::milliseconds duration)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> woken = promise->future();
    {
        std::lock_guard lock(m_mutex);
        m_sleepers.emplace(m_nowMs + duration.count(), promise);
    }
    co_await woken;
}

void SteppedClock::advance(std::chrono::milliseconds by)
{
    qint64 target;
    {
        std::lock_guard lock(m_mutex);
        target = m_nowMs + by.count();
    }
    settle();
    for (;;) {
        std::shared_ptr<QPromise<void>> next;
        {
            std::lock_guard lock(m_mutex);
            if (m_sleepers.empty() || m_sleepers.begin()->first > target)
                break;
            m_nowMs = std::max(m_nowMs, m_sleepers.begin()->first);
            next = m_sleepers.begin()->second;
            m_sleepers.erase(m_sleepers.begin());
        }
        next->finish();
        settle();
    }
    {
        std::lock_guard lock(m_mutex);
        m_nowMs = target;
    }
    settle();
}

int SteppedClock::sleepers() const
{
    std::lock_guard lock(m_mutex);
    return int(m_sleepers.size());
}
