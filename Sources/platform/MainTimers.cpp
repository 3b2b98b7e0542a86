/*
 * Implements the main-thread timers with QTimer, through one shared instance.
 */
#include "platform/MainTimers.h"

#include <QTimer>

namespace {

class EventLoopTimers final : public MainTimers {
public:
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> step) override
    {
        QTimer::singleShot(delay, context, std::move(step));
    }

    // The QTimer itself is the returned handle, so destroying it stops the ticks; it is also the
    // context of its own connection. A leeway of 100 ms on a 3000 ms interval compares 2000 with
    // 3000 and gives a precise timer.
    std::unique_ptr<QObject> every(std::chrono::milliseconds interval, std::chrono::milliseconds leeway,
                                   std::function<void()> tick) override
    {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(interval);
        // A coarse timer may fire up to 5 % late: 250 ms of a 5 s period.
        timer->setTimerType(leeway.count() * 20 >= interval.count() ? Qt::CoarseTimer : Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
        timer->start();
        return timer;
    }
};

} // namespace

MainTimers& MainTimers::eventLoop()
{
    static EventLoopTimers timers;
    return timers;
}
