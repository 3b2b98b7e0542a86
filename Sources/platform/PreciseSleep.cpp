#include "platform/PreciseSleep.h"

#include <QCoro/QCoroTimer>
#include <QSocketNotifier>
#include <QTimer>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace {

QCoro::Task<> timerSleep(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}

} // namespace

QCoro::Task<> PreciseSleep::sleep(std::chrono::milliseconds duration)
{
#ifdef __linux__
    // A kernel timer wakes the event loop's poll at its moment.
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } timer {::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)};
    if (timer.fd >= 0) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
        itimerspec expiry {};
        expiry.it_value.tv_sec = seconds.count();
        expiry.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds).count();
        // A zero expiry would disarm the timer: the shortest wait is one nanosecond.
        if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0)
            expiry.it_value.tv_nsec = 1;
        if (::timerfd_settime(timer.fd, 0, &expiry, nullptr) == 0) {
            QSocketNotifier notifier(timer.fd, QSocketNotifier::Read);
            // The notifier's signal carries a private tag argument that a signal awaiter would
            // bind as a null reference: a plain slot hands the wake-up to a zero timer instead.
            // Armed a little past the kernel timer, it is also the wait's deadline.
            QTimer wake;
            wake.setSingleShot(true);
            wake.setTimerType(Qt::PreciseTimer);
            wake.start(duration + std::chrono::milliseconds(50));
            QObject::connect(&notifier, &QSocketNotifier::activated, &wake, [&wake] { wake.start(0); });
            co_await qCoro(wake).waitForTimeout();
            co_return;
        }
    }
#endif
    co_await timerSleep(duration);
}
