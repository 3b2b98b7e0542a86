#include "platform/linux/SystemClock.h"

#include "platform/PreciseSleep.h"

#include <ctime>

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

double SystemClock::uptime() const
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds duration)
{
    // The event loop's coarse timers may wake 5 % early or late: 6 ms on the post-roll.
    co_await PreciseSleep::sleep(duration);
}
