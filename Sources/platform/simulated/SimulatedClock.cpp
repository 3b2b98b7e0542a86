/*
 * Keeps a wall time and an uptime that `advance` moves together, while `setNow` shifts the wall
 * time alone. Waits are measured in uptime: coroutines leave a promise in `m_waiters`, blocked
 * threads a bare point in `m_blockedUntil`, so `setNow` ends no wait. `advance` finishes the
 * promises that are due and wakes the blocked threads to check their points again.
 * `advanceToNextWake` picks the step for it from both lists.
 */
#include "platform/simulated/SimulatedClock.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <optional>

SimulatedClock::SimulatedClock(QDateTime start)
    : m_now(std::move(start))
{
}

SimulatedClock::~SimulatedClock()
{
    // The release has to come first: a blocked thread would otherwise leave only when uptime
    // reaches its point. The loop then keeps the mutex and conditions alive until the last thread
    // has taken its entry out.
    releaseWaits();
    QMutexLocker lock(&m_mutex);
    while (!m_blockedUntil.isEmpty())
        m_left.wait(&m_mutex);
    // The waiters' promises go with the clock, which ends their waits as cancelled.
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

QCoro::Task<> SimulatedClock::timer(std::chrono::milliseconds duration)
{
    return waitFor(duration, false);
}

QCoro::Task<> SimulatedClock::takes(std::chrono::milliseconds duration)
{
    return waitFor(duration, true);
}

QCoro::Task<> SimulatedClock::waitFor(std::chrono::milliseconds duration, bool work)
{
    // Only the clock holds the promise: a clock that goes ends the wait.
    QFuture<void> ended;
    {
        auto ends = std::make_shared<QPromise<void>>();
        ends->start();
        ended = ends->future();
        QMutexLocker lock(&m_mutex);
        // A wait of zero or less is finished here and never listed, so it needs no `advance`.
        if (duration.count() > 0)
            m_waiters.append({m_uptimeMs + duration.count(), work, std::move(ends)});
        else
            ends->finish();
    }
    co_await ended;
}

void SimulatedClock::blockFor(std::chrono::milliseconds duration)
{
    QMutexLocker lock(&m_mutex);
    const qint64 until = m_uptimeMs + duration.count();
    m_blockedUntil.append(until);
    while (m_uptimeMs < until && !m_released)
        m_moved.wait(&m_mutex);
    // Threads may share a point; each removes one entry, so the list still counts those inside.
    m_blockedUntil.removeOne(until);
    m_left.wakeAll();
}

bool SimulatedClock::advanceToNextWake()
{
    qint64 by = 0;
    {
        QMutexLocker lock(&m_mutex);
        std::optional<qint64> next;
        for (const qint64 until : m_blockedUntil)
            next = std::min(next.value_or(until), until);
        for (const Waiter& waiter : m_waiters) {
            if (waiter.work)
                next = std::min(next.value_or(waiter.atMs), waiter.atMs);
        }
        // Timers alone do not move the clock. With work due in 500 ms and a timer in 200 ms, the
        // step is 200 and the work goes on waiting.
        if (!next)
            return false;
        for (const Waiter& waiter : m_waiters)
            next = std::min(*next, waiter.atMs);
        by = *next - m_uptimeMs;
    }
    // A thread whose point has passed may not have left the list yet, which makes the step
    // negative; uptime must not run backwards.
    advance(std::chrono::milliseconds(std::max<qint64>(by, 0)));
    return true;
}

void SimulatedClock::releaseWaits()
{
    QMutexLocker lock(&m_mutex);
    m_released = true;
    m_moved.wakeAll();
}

void SimulatedClock::advance(std::chrono::milliseconds by)
{
    // Collected under the lock but finished after it, so that code reacting to an ended wait can
    // call the clock without a deadlock.
    QList<std::shared_ptr<QPromise<void>>> due;
    {
        QMutexLocker lock(&m_mutex);
        m_now = m_now.addMSecs(by.count());
        m_uptimeMs += by.count();
        for (auto waiter = m_waiters.begin(); waiter != m_waiters.end();) {
            if (waiter->atMs <= m_uptimeMs) {
                due.append(std::move(waiter->ends));
                waiter = m_waiters.erase(waiter);
            } else {
                ++waiter;
            }
        }
        m_moved.wakeAll();
    }
    for (const auto& ends : due)
        ends->finish();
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
