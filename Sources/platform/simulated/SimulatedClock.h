#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <memory>

template <typename T>
class QPromise;

// A clock that moves only when told to. `sleep` advances it by the slept time and
// yields once to the event loop, so a 90 s schedule runs in milliseconds.
class SimulatedClock final : public Clock {
public:
    explicit SimulatedClock(QDateTime start = QDateTime(QDate(2025, 3, 7), QTime(6, 5, 9), Qt::UTC));
    // Lets every thread still waiting on it go.
    ~SimulatedClock() override;

    QDateTime now() const override;
    double uptime() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    // Ends once the clock has been moved on by `duration`; never moves it.
    QCoro::Task<> timer(std::chrono::milliseconds duration) override;

    // Test face.
    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime& now);
    std::chrono::milliseconds totalSlept() const;

    // A peer's work that takes this clock's time (a slow read, a slow look): it ends once
    // the clock has been moved on by `duration`, which `advanceToNextWake` does. The
    // coroutine form for work on the main thread, the blocking one for any other thread.
    QCoro::Task<> takes(std::chrono::milliseconds duration);
    void blockFor(std::chrono::milliseconds duration);
    // Moves the clock to the point the first of the peers' work ends at, or a timer's when
    // that comes earlier; false, the clock left alone, while no work waits.
    bool advanceToNextWake();
    // Lets the threads waiting go and every later `blockFor` return at once (before the
    // services their work reads go).
    void releaseWaits();

private:
    struct Waiter {
        qint64 atMs = 0;
        // Work that takes the time, not a timer that watches it.
        bool work = false;
        std::shared_ptr<QPromise<void>> ends;
    };
    QCoro::Task<> waitFor(std::chrono::milliseconds duration, bool work);

    mutable QMutex m_mutex;
    QDateTime m_now;
    qint64 m_uptimeMs = 1'000'000;
    qint64 m_sleptMs = 0;
    QList<Waiter> m_waiters;
    // The points the blocked threads wait for.
    QList<qint64> m_blockedUntil;
    bool m_released = false;
    QWaitCondition m_moved;
    QWaitCondition m_left;
};
