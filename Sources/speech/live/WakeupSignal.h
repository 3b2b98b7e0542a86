#pragma once

#include "platform/Clock.h"
#include "speech/CoroutineWaiters.h"

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

// A coalescing wake-up: any thread may post to it, one coroutine on the object's own
// thread awaits it. Posts that nobody has taken yet collapse into one, so a waiter
// re-reads whatever state the posters changed instead of counting events. Once
// finished, every wait returns at once.
class WakeupSignal : public QObject {
    Q_OBJECT
public:
    explicit WakeupSignal(QObject* parent = nullptr);

    // A signal owned by shared pointers; the last owner deletes it on its own thread.
    static std::shared_ptr<WakeupSignal> makeShared();

    // Thread-safe.
    void post();
    void finish();

    // Resumes on the next post (taking it) or once finished; true when it took a post.
    QCoro::Task<bool> next();

    // Posts to `target` after `duration` of `clock`'s time, unless it is gone by then.
    static void postAfter(QPointer<WakeupSignal> target, Clock& clock, std::chrono::milliseconds duration);
    // Posts to `target` once `clock` reads `deadline` or later (timers may fire a little
    // early), unless every owner of `target` is gone by then.
    static void postAt(std::weak_ptr<WakeupSignal> target, Clock& clock, QDateTime deadline);

private:
    void wakeWaiters();

    CoroutineWaiters m_waiters;
    mutable QMutex m_mutex;
    bool m_pending = false;
    bool m_finished = false;
};
