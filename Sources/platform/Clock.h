#pragma once

#include <QDateTime>
#include <QCoro/QCoroTask>

#include <chrono>

// Wall and monotonic time plus sleeping, so time-driven code can run at test speed.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time in UTC.
    virtual QDateTime now() const = 0;
    // Monotonic seconds since an arbitrary start (the system uptime for the real clock).
    virtual double uptime() const = 0;
    // Resumes after `duration` of this clock's time.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
    // Resumes once `duration` of this clock's time has passed, without making it pass: the
    // bound of a wait that other work may end first. By default a timer of the system's.
    virtual QCoro::Task<> timer(std::chrono::milliseconds duration);

    // The real clock of the process.
    static Clock& system();
};
