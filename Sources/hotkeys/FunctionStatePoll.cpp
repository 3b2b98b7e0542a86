/*
 * Calls a tick at a fixed interval on the run loop's thread, where the timer is made, restarted
 * and deleted through perform(). The atomic awake flag spares wake() from posting work while the
 * poll runs.
 */
#include "hotkeys/FunctionStatePoll.h"

#include "hotkeys/EventTapRunLoopHost.h"

#include <QTimer>

FunctionStatePoll::FunctionStatePoll(EventTapRunLoopHost& runLoop, int intervalMs, std::function<void()> tick)
    : m_runLoop(runLoop)
    , m_intervalMs(intervalMs)
    , m_tick(std::move(tick))
{
}

bool FunctionStatePoll::install()
{
    if (m_installed)
        return false;
    m_installed = true;
    if (m_intervalMs > 0) {
        m_runLoop.perform([this] {
            delete m_timer;
            m_timer = new QTimer(m_runLoop.context());
            m_timer->setInterval(m_intervalMs);
            // With the timer as context object, the tick runs on the timer's thread and the
            // connection ends with the timer.
            QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { m_tick(); });
            m_timer->start();
        });
    }
    m_awake = true;
    return true;
}

void FunctionStatePoll::remove()
{
    if (!m_installed)
        return;
    m_installed = false;
    m_awake = false;
    m_runLoop.perform([this] {
        delete m_timer;
        m_timer = nullptr;
    });
}

void FunctionStatePoll::shutdown()
{
    m_runLoop.perform([this] {
        delete m_timer;
        m_timer = nullptr;
    }, true);
}

void FunctionStatePoll::wake()
{
    // The exchange lets only the call that turns the flag from false to true go on, so a burst of
    // events posts one restart.
    if (m_awake.exchange(true) || !m_installed || m_intervalMs <= 0)
        return;
    // Posted from other threads, so it lands after a tick that has just put the poll to sleep.
    m_runLoop.perform([this] {
        // The timer may be gone by now, and starting an active one would push back its next tick.
        if (m_timer && !m_timer->isActive())
            m_timer->start();
    });
}

void FunctionStatePoll::stopFromTick()
{
    if (m_timer && m_runLoop.isCurrent())
        m_timer->stop();
}
