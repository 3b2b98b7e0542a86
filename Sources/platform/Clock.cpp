/*
 * Supplies the one real clock of the process and a default timer that suspends the coroutine, not
 * the thread.
 */
#include "platform/Clock.h"

#include "platform/linux/SystemClock.h"

#include <QCoro/QCoroTimer>

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

QCoro::Task<> Clock::timer(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}
