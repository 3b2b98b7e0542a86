#include "speech/live/WakeupSignal.h"

namespace {

QCoro::Task<> postLater(QPointer<WakeupSignal> target, Clock* clock, std::chrono::milliseconds duration)
{
    co_await clock->sleep(duration);
    if (target)
        target->post();
}

// The clock is read only while the target's owner (who also keeps the clock) lives.
QCoro::Task<> postWhenDue(std::weak_ptr<WakeupSignal> target, Clock* clock, QDateTime deadline)
{
    while (!target.expired()) {
        const qint64 left = clock->now().msecsTo(deadline);
        if (left <= 0)
            break;
        co_await clock->sleep(std::chrono::milliseconds(left));
    }
    if (const std::shared_ptr<WakeupSignal> signal = target.lock())
        signal->post();
}

} // namespace

WakeupSignal::WakeupSignal(QObject* parent)
    : QObject(parent)
{
}

std::shared_ptr<WakeupSignal> WakeupSignal::makeShared()
{
    return std::shared_ptr<WakeupSignal>(new WakeupSignal, [](WakeupSignal* signal) { signal->deleteLater(); });
}

void WakeupSignal::post()
{
    {
        QMutexLocker lock(&m_mutex);
        m_pending = true;
    }
    wakeWaiters();
}

void WakeupSignal::finish()
{
    {
        QMutexLocker lock(&m_mutex);
        m_finished = true;
    }
    wakeWaiters();
}

void WakeupSignal::wakeWaiters()
{
    // Queued, so the waiter resumes from its own thread's event loop even when the post
    // comes from another thread, and never inside the poster's call.
    QMetaObject::invokeMethod(this, [this] { m_waiters.resumeAll(); }, Qt::QueuedConnection);
}

QCoro::Task<bool> WakeupSignal::next()
{
    QPointer<WakeupSignal> self(this);
    while (self) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_pending) {
                m_pending = false;
                co_return true;
            }
            if (m_finished)
                co_return false;
        }
        co_await m_waiters.wait();
    }
    co_return false;
}

void WakeupSignal::postAfter(QPointer<WakeupSignal> target, Clock& clock, std::chrono::milliseconds duration)
{
    postLater(std::move(target), &clock, duration);
}

void WakeupSignal::postAt(std::weak_ptr<WakeupSignal> target, Clock& clock, QDateTime deadline)
{
    postWhenDue(std::move(target), &clock, std::move(deadline));
}
