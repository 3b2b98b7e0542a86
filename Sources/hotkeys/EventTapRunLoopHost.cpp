#include "hotkeys/EventTapRunLoopHost.h"

#include <QSemaphore>

EventTapRunLoopHost::EventTapRunLoopHost()
    : m_thread(std::make_unique<QThread>())
    , m_context(std::make_unique<QObject>())
{
    m_thread->setObjectName(QStringLiteral("Orvane.HotKeyEventTap"));
    m_context->moveToThread(m_thread.get());
    m_thread->start(QThread::TimeCriticalPriority);
    auto ready = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(m_context.get(), [ready] { ready->release(); }, Qt::QueuedConnection);
    m_running = ready->tryAcquire(1, 5000);
}

EventTapRunLoopHost::~EventTapRunLoopHost()
{
    // The context goes with its thread: deleted there, before the loop ends.
    QObject* context = m_context.release();
    QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::QueuedConnection);
    m_thread->quit();
    if (!m_thread->wait(5000))
        qWarning("The hot-key event thread did not end within 5 s.");
}

QThread* EventTapRunLoopHost::thread() const
{
    return m_running ? m_thread.get() : nullptr;
}

bool EventTapRunLoopHost::isCurrent() const
{
    return QThread::currentThread() == m_thread.get();
}

void EventTapRunLoopHost::perform(std::function<void()> block, bool waitForCompletion)
{
    if (!m_running || !m_context)
        return;
    if (isCurrent()) {
        block();
        return;
    }
    if (!waitForCompletion) {
        QMetaObject::invokeMethod(m_context.get(), std::move(block), Qt::QueuedConnection);
        return;
    }
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        m_context.get(),
        [block = std::move(block), done] {
            block();
            done->release();
        },
        Qt::QueuedConnection);
    if (!done->tryAcquire(1, 5000))
        qWarning("The hot-key event thread did not run a block within 5 s.");
}
