/*
 * Wakes a coroutine that waits on the object's thread, also from other threads. post and finish
 * set a flag under the mutex and then queue the changed signal; next checks the flags before it
 * waits. Posts are not counted: several before one next wake it once.
 */
#include "speech/WakeupSignal.h"

#include <QCoro/QCoroSignal>

namespace {

QCoro::Task<> postLater(QPointer<WakeupSignal> target, Clock* clock, std::chrono::milliseconds duration)
{
    co_await clock->sleep(duration);
    // The signal may have been destroyed during the sleep; the post is then dropped.
    if (target)
        target->post();
}

} // namespace

WakeupSignal::WakeupSignal(QObject* parent)
    : QObject(parent)
{
}

std::shared_ptr<WakeupSignal> WakeupSignal::makeShared()
{
    // The last reference may go on another thread, so deletion is left to the object's own event
    // loop.
    return std::shared_ptr<WakeupSignal>(new WakeupSignal, [](WakeupSignal* signal) { signal->deleteLater(); });
}

void WakeupSignal::post()
{
    {
        QMutexLocker lock(&m_mutex);
        m_pending = true;
    }
    // Queued, so a waiter on the object's thread resumes from its event loop even when
    // the post comes from another thread.
    QMetaObject::invokeMethod(this, &WakeupSignal::changed, Qt::QueuedConnection);
}

void WakeupSignal::finish()
{
    {
        QMutexLocker lock(&m_mutex);
        m_finished = true;
    }
    QMetaObject::invokeMethod(this, &WakeupSignal::changed, Qt::QueuedConnection);
}

bool WakeupSignal::isFinished() const
{
    QMutexLocker lock(&m_mutex);
    return m_finished;
}

QCoro::Task<bool> WakeupSignal::next()
{
    QPointer<WakeupSignal> self(this);
    while (self) {
        {
            QMutexLocker lock(&m_mutex);
            // Checked before m_finished, so a post made before finish still arrives: next gives
            // true first, then false.
            if (m_pending) {
                m_pending = false;
                co_return true;
            }
            if (m_finished)
                co_return false;
        }
        co_await qCoro(this, &WakeupSignal::changed);
    }
    co_return false;
}

void WakeupSignal::postAfter(QPointer<WakeupSignal> target, Clock& clock, std::chrono::milliseconds duration)
{
    postLater(std::move(target), &clock, duration);
}
