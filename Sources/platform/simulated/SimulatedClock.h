#pragma once

#include "platform/Clock.h"

#include <QMutex>

// A clock that moves only when told to. `sleep` advances it by the slept time and
// yields once to the event loop, so a 90 s schedule runs in milliseconds.
class SimulatedClock final : public Clock {
public:
    explicit SimulatedClock(QDateTime start = QDateTime(QDate(2025, 3, 7), QTime(6, 5, 9), Qt::UTC));

    QDateTime now() const override;
    double uptime() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    // Test face.
    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime& now);
    std::chrono::milliseconds totalSlept() const;

private:
    mutable QMutex m_mutex;
    QDateTime m_now;
    qint64 m_uptimeMs = 1'000'000;
    qint64 m_sleptMs = 0;
};
