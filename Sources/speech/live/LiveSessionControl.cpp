/*
 * Keeps a session's stop, cancellation, context and recognised-text flag behind one mutex, and
 * lets the first three cut short the current idle wait. A change is stored and the wait taken out
 * under the lock, then the wait is finished after unlocking. makeIdleWait publishes a new wait and
 * reads the state under that same lock, so a stop or cancellation is either seen there or finds
 * the wait to finish.
 */
#include "speech/live/LiveSessionControl.h"

#include "speech/live/WakeupSignal.h"

LiveSessionControl::LiveSessionControl(Clock& clock, Context context, bool contextReady)
    : m_clock(clock)
    , m_context(std::move(context))
    , m_contextReady(contextReady)
{
}

// The caller must hold m_lock. Leaving null behind hands each stored wait to one waker at most.
std::shared_ptr<WakeupSignal> LiveSessionControl::takeIdleWait()
{
    return std::exchange(m_idleWait, nullptr);
}

std::optional<QDateTime> LiveSessionControl::requestStop()
{
    std::shared_ptr<WakeupSignal> wait;
    QDateTime stoppedAt;
    {
        QMutexLocker lock(&m_lock);
        if (m_stoppedAt)
            return std::nullopt;
        // Read under the lock after the check: of two racing stops, one gets the time and the
        // other gets nothing.
        stoppedAt = m_clock.now();
        m_stoppedAt = stoppedAt;
        wait = takeIdleWait();
    }
    // Finished outside the lock, because QMutex is not recursive and woken code may call back into
    // this object.
    if (wait)
        wait->finish();
    return stoppedAt;
}

bool LiveSessionControl::stopRequested() const
{
    QMutexLocker lock(&m_lock);
    return m_stoppedAt.has_value();
}

std::optional<QDateTime> LiveSessionControl::stopTime() const
{
    QMutexLocker lock(&m_lock);
    return m_stoppedAt;
}

void LiveSessionControl::cancel()
{
    std::shared_ptr<WakeupSignal> wait;
    {
        QMutexLocker lock(&m_lock);
        m_cancelled = true;
        wait = takeIdleWait();
    }
    if (wait)
        wait->finish();
}

bool LiveSessionControl::isCancelled() const
{
    QMutexLocker lock(&m_lock);
    return m_cancelled;
}

void LiveSessionControl::updateContext(Context context)
{
    std::shared_ptr<WakeupSignal> wait;
    {
        QMutexLocker lock(&m_lock);
        m_context = std::move(context);
        m_contextReady = true;
        wait = takeIdleWait();
    }
    if (wait)
        wait->finish();
}

LiveSessionControl::ContextSnapshot LiveSessionControl::contextSnapshot() const
{
    QMutexLocker lock(&m_lock);
    // Both are copied under one lock, so a reader never pairs the ready flag with an older
    // context.
    return {m_contextReady, m_context};
}

void LiveSessionControl::markRecognizedText()
{
    QMutexLocker lock(&m_lock);
    m_recognizedText = true;
}

bool LiveSessionControl::hasRecognizedText() const
{
    QMutexLocker lock(&m_lock);
    return m_recognizedText;
}

std::shared_ptr<WakeupSignal> LiveSessionControl::makeIdleWait(std::chrono::milliseconds duration)
{
    auto wait = WakeupSignal::makeShared();
    bool endsAtOnce = false;
    {
        QMutexLocker lock(&m_lock);
        m_idleWait = wait;
        endsAtOnce = m_stoppedAt.has_value() || m_cancelled;
    }
    if (endsAtOnce)
        wait->finish();
    else
        WakeupSignal::postAfter(wait.get(), m_clock, duration);
    return wait;
}

QCoro::Task<> LiveSessionControl::waitForMoreAudio(std::chrono::milliseconds duration)
{
    // The frame keeps the wait alive even when a newer wait replaces it in the control.
    std::shared_ptr<WakeupSignal> wait = makeIdleWait(duration);
    co_await wait->next();
}
