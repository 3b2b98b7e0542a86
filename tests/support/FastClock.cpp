/*
 * Logs each sleep as asked, then waits it divided by the factor, rounded up: 25 ms at 10 waits 3
 * ms.
 */
#include "support/FastClock.h"

#include <QCoro/QCoroTimer>

QCoro::Task<> FastClock::sleep(std::chrono::milliseconds duration)
{
    {
        QMutexLocker lock(&m_mutex);
        m_sleeps.append(duration);
    }
    const auto real = std::chrono::microseconds(qint64(double(duration.count()) * 1000.0 / m_factor));
    co_await QCoro::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(real));
}
