/*
 * Checks run on a private queue, away from the calling thread; timer ticks and direct requests
 * both feed that queue.
 */
#include "app/HotKeyHealthChecks.h"

#include "platform/MainTimers.h"
#include "platform/SerialQueue.h"

HotKeyHealthChecks::HotKeyHealthChecks()
    : m_queue(std::make_unique<SerialQueue>("Orvane.HotKeyHealth"))
{
}

HotKeyHealthChecks::~HotKeyHealthChecks()
{
    // No check may be running when the hot keys it checks go.
    m_timer.reset();
    m_queue.reset();
}

void HotKeyHealthChecks::start(MainTimers& timers, std::chrono::milliseconds interval, std::chrono::milliseconds leeway,
                               Check check)
{
    // The tick holds this raw pointer, which is why the destructor drops the timer before the
    // queue.
    SerialQueue* queue = m_queue.get();
    m_timer = timers.every(interval, leeway, [queue, check] {
        if (check)
            queue->async([check] { check(QStringLiteral("watchdog")); });
    });
}

void HotKeyHealthChecks::stop()
{
    // Ends the ticks only: a check already queued still runs, and drain() waits for it.
    m_timer.reset();
}

void HotKeyHealthChecks::run(Check check, QString reason)
{
    m_queue->async([check = std::move(check), reason = std::move(reason)] { check(reason); });
}

void HotKeyHealthChecks::drain()
{
    m_queue->sync([] {});
}
