/*
 * Keeps one process-wide list of thread pools and quit flags behind a mutex, and waits for the
 * pools at quit. enlist and cancelAtQuit fill the list; drainForQuit copies the pools and raises
 * the live flags under the lock, then waits without it, so a job that enlists a pool meanwhile
 * does not block.
 */
#include "platform/BackgroundPools.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QThreadPool>

#include <algorithm>
#include <vector>

namespace {

struct Registry {
    QMutex mutex;
    std::vector<QThreadPool*> pools;
    std::vector<std::weak_ptr<std::atomic<bool>>> flags;
};

Registry& registry()
{
    // Never destroyed: pool threads may still enlist or read it while the process ends.
    static Registry* made = new Registry;
    return *made;
}

QString poolName(QThreadPool* pool)
{
    return pool == QThreadPool::globalInstance() ? QStringLiteral("global")
        : pool->objectName().isEmpty()           ? QStringLiteral("unnamed")
                                                 : pool->objectName();
}

} // namespace

void BackgroundPools::enlist(QThreadPool& pool)
{
    Registry& known = registry();
    const QMutexLocker lock(&known.mutex);
    // The pool is kept by address, and enlisting it a second time changes nothing.
    if (std::find(known.pools.begin(), known.pools.end(), &pool) == known.pools.end())
        known.pools.push_back(&pool);
}

void BackgroundPools::cancelAtQuit(const std::shared_ptr<std::atomic<bool>>& flag)
{
    Registry& known = registry();
    const QMutexLocker lock(&known.mutex);
    // Flags whose owners are gone are dropped on each call, so the list does not grow with every
    // finished job.
    std::erase_if(known.flags, [](const std::weak_ptr<std::atomic<bool>>& held) { return held.expired(); });
    known.flags.push_back(flag);
}

BackgroundPools::Drained BackgroundPools::drainForQuit(std::chrono::milliseconds deadline)
{
    std::vector<QThreadPool*> pools {QThreadPool::globalInstance()};
    {
        Registry& known = registry();
        const QMutexLocker lock(&known.mutex);
        pools.insert(pools.end(), known.pools.begin(), known.pools.end());
        for (const std::weak_ptr<std::atomic<bool>>& held : known.flags) {
            if (const std::shared_ptr<std::atomic<bool>> flag = held.lock())
                flag->store(true);
        }
        known.flags.clear();
    }
    // One deadline covers all pools and passes: of 3000 ms, a first pool that takes 2000 ms leaves
    // 1000 ms for the rest.
    const QDeadlineTimer until(deadline);
    // A job of one pool may queue work on another that was already waited for: the
    // passes go on until one finds every pool idle.
    for (;;) {
        bool idle = true;
        for (QThreadPool* pool : pools) {
            // waitForDone takes a negative time as no limit, so the value is kept at 0 or above;
            // at 0 it only checks.
            if (!pool->waitForDone(int(std::max<qint64>(0, until.remainingTime()))))
                idle = false;
        }
        bool settled = idle;
        // A pool found idle early in the pass may have been given work by a later one, so the
        // counts are read again after the waits.
        for (QThreadPool* pool : pools)
            settled = settled && pool->activeThreadCount() == 0;
        if (settled)
            return {};
        if (until.hasExpired()) {
            Drained drained {.idle = false, .busy = {}};
            for (QThreadPool* pool : pools) {
                if (pool->activeThreadCount() > 0)
                    drained.busy.append(poolName(pool));
            }
            return drained;
        }
    }
}
