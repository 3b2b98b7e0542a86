#pragma once

#include "platform/Clock.h"

#include <QPromise>

#include <map>
#include <memory>
#include <mutex>

// A clock whose time moves only when the test steps it. A sleep waits until the test
// has moved the time past its end, so timers of very different lengths (a 120 ms
// post-roll beside a 180 s maximum) keep their order and never fire early.
class SteppedClock final : public Clock {
public:
    QDateTime now() const override;
    double uptime() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    // Moves the time forward, waking every sleeper whose end is passed, in order, and
    // letting the event loop run after each.
    void advance(std::chrono::milliseconds by);
    int sleepers() const;

private:
    mutable std::mutex m_mutex;
    qint64 m_nowMs = 0;
    std::multimap<qint64, std::shared_ptr<QPromise<void>>> m_sleepers;
};
