#pragma once

#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>

// A clock that runs `factor` times faster than real time: a 12 s deadline passes in
// 12 s / factor of real time, while real network events still race it fairly. Keep every
// allowance the run needs (a 20 s handshake, an 8 s set-up) at a few hundred real
// milliseconds at least, or a loaded machine loses the race the test is not about.
class FastClock final : public Clock {
public:
    explicit FastClock(double factor)
        : m_factor(factor)
        , m_start(QDateTime(QDate(2025, 3, 7), QTime(6, 5, 9), Qt::UTC))
    {
        m_elapsed.start();
    }

    QDateTime now() const override { return m_start.addMSecs(qint64(double(m_elapsed.nsecsElapsed()) * m_factor / 1e6)); }
    double uptime() const override { return 1000.0 + double(m_elapsed.nsecsElapsed()) * m_factor / 1e9; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    double factor() const { return m_factor; }
    // Every sleep asked of this clock, in order.
    QList<std::chrono::milliseconds> sleeps() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sleeps;
    }

private:
    double m_factor;
    QDateTime m_start;
    QElapsedTimer m_elapsed;
    mutable QMutex m_mutex;
    QList<std::chrono::milliseconds> m_sleeps;
};
