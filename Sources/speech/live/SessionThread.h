#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

// The thread a live session was created on, which runs all of its work, and the way
// other threads hand work to it.
class SessionThread {
public:
    SessionThread()
        : m_thread(QThread::currentThread())
        , m_context(std::make_unique<QObject>())
    {
    }

    bool isCurrent() const { return QThread::currentThread() == m_thread; }

    // Runs `work` from the session thread's event loop, later.
    void post(std::function<void()> work) const
    {
        QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
    }
    // Runs `work` now when called on the session's thread, otherwise posts it.
    void run(std::function<void()> work) const
    {
        if (isCurrent())
            work();
        else
            post(std::move(work));
    }

    // A call of `method` on the session, or nothing once the session is gone.
    template <typename Session>
    static std::function<void()> call(std::weak_ptr<Session> session, void (Session::*method)())
    {
        return [session, method] {
            if (const std::shared_ptr<Session> alive = session.lock())
                (alive.get()->*method)();
        };
    }

private:
    QThread* m_thread;
    std::unique_ptr<QObject> m_context;  // lives on the session's thread: the target of posted work
};
