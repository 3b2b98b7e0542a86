#pragma once

#include "platform/Clock.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

// A clock of real time whose sleeps end only once the test lets them go (or the clock is
// destroyed): no deadline of the code under test passes by itself.
class HeldClock final : public Clock {
public:
    HeldClock() { m_release.start(); }
    ~HeldClock() override { release(); }

    QDateTime now() const override { return Clock::system().now(); }
    double uptime() const override { return Clock::system().uptime(); }
    QCoro::Task<> sleep(std::chrono::milliseconds) override
    {
        ++sleeps;
        const QFuture<void> released = m_release.future();
        co_await released;
    }
    void release()
    {
        if (!m_release.future().isFinished())
            m_release.finish();
    }

    int sleeps = 0;

private:
    QPromise<void> m_release;
};
