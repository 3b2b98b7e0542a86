#include "screen/AccessibilityCaptureWorker.h"

#include "diagnostics/AppLogger.h"
#include "platform/RunningApplications.h"
#include "screen/AccessibilityTreeReader.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

qint64 elapsedSince(SteadyClock::time_point start)
{
    const double milliseconds = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    return static_cast<qint64>(std::llround(milliseconds));
}

} // namespace

// A serial queue on a detached thread. Abandoning it lets the thread finish the work
// already queued and end; nobody waits for it.
class AccessibilityCaptureWorker::Queue {
public:
    Queue(std::shared_ptr<std::atomic<int>> live)
        : m_state(std::make_shared<State>())
    {
        live->fetch_add(1);
        std::thread([state = m_state, live] {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock locker(state->mutex);
                    state->wake.wait(locker, [&] { return state->abandoned || !state->tasks.empty(); });
                    if (state->tasks.empty())
                        break;
                    task = std::move(state->tasks.front());
                    state->tasks.pop_front();
                }
                task();
            }
            live->fetch_sub(1);
        }).detach();
    }

    void async(std::function<void()> task)
    {
        std::lock_guard locker(m_state->mutex);
        m_state->tasks.push_back(std::move(task));
        m_state->wake.notify_one();
    }

    void abandon()
    {
        std::lock_guard locker(m_state->mutex);
        m_state->abandoned = true;
        m_state->wake.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool abandoned = false;
    };
    std::shared_ptr<State> m_state;
};

// The time-out actions of every worker, on one thread that lives as long as the process.
struct AccessibilityCaptureWorker::Timeouts {
    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<SteadyClock::time_point, std::function<void()>> actions;

    static Timeouts& shared()
    {
        static Timeouts* timeouts = [] {
            auto* created = new Timeouts;
            std::thread([created] { created->run(); }).detach();
            return created;
        }();
        return *timeouts;
    }

    void schedule(std::chrono::milliseconds delay, std::function<void()> action)
    {
        std::lock_guard locker(mutex);
        actions.emplace(SteadyClock::now() + delay, std::move(action));
        wake.notify_one();
    }

    [[noreturn]] void run()
    {
        std::unique_lock locker(mutex);
        for (;;) {
            if (actions.empty()) {
                wake.wait(locker);
                continue;
            }
            const auto first = actions.begin();
            if (SteadyClock::now() < first->first) {
                wake.wait_until(locker, first->first);
                continue;
            }
            std::function<void()> action = std::move(first->second);
            actions.erase(first);
            locker.unlock();
            action();
            locker.lock();
        }
    }
};

struct AccessibilityCaptureWorker::Shared {
    std::mutex lock;
    CaptureHandler handler;
    qint64 generation = 1;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> waiting = std::make_shared<std::atomic<int>>(0);

    // Abandons the queue of generation `stuck` unless a later time-out did already;
    // returns the generation current afterwards.
    qint64 replaceIfCurrent(qint64 stuck)
    {
        std::lock_guard locker(lock);
        if (stuck == generation) {
            ++generation;
            if (queue)
                queue->abandon();
            // The next queue is made when work arrives and fewer than the limit are alive.
            queue.reset();
        }
        return generation;
    }
};

AccessibilityCaptureWorker::AccessibilityCaptureWorker(CaptureHandler handler)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->handler = std::move(handler);
    m_shared->queue = std::make_shared<Queue>(m_shared->live);
    Timeouts::shared();
}

AccessibilityCaptureWorker::~AccessibilityCaptureWorker()
{
    std::lock_guard locker(m_shared->lock);
    if (m_shared->queue)
        m_shared->queue->abandon();
    m_shared->queue.reset();
}

AccessibilityCaptureWorker::CaptureHandler AccessibilityCaptureWorker::defaultHandler(
    AccessibilityService& service, RunningApplications& applications)
{
    return [&service, &applications](qint64 pid, const AccessibilityTreeBudget& budget) -> std::optional<AccessibilityTreeSnapshot> {
        const std::optional<RunningApplication> application = applications.application(pid);
        if (!application)
            return std::nullopt;
        return AccessibilityTreeReader::capture(service, *application, budget);
    };
}

qint64 AccessibilityCaptureWorker::generation() const
{
    std::lock_guard locker(m_shared->lock);
    return m_shared->generation;
}

int AccessibilityCaptureWorker::liveQueues() const
{
    return m_shared->live->load();
}

int AccessibilityCaptureWorker::waitingWork() const
{
    return m_shared->waiting->load();
}

namespace {

// Under the worker's lock: the current queue, made now when there is none and room for one.
template <typename Shared, typename Queue>
std::shared_ptr<Queue> currentQueueLocked(Shared& shared, int limit)
{
    if (!shared.queue && shared.live->load() < limit)
        shared.queue = std::make_shared<Queue>(shared.live);
    return shared.queue;
}

} // namespace

void AccessibilityCaptureWorker::capture(qint64 processIdentifier, const AccessibilityTreeBudget& budget,
    qint64 timeoutMilliseconds, std::function<void(AccessibilityCaptureOutcome)> completion)
{
    struct Completion {
        std::mutex lock;
        bool isFinished = false;
        std::function<void(AccessibilityCaptureOutcome)> completion;
        bool claim()
        {
            std::lock_guard locker(lock);
            if (isFinished)
                return false;
            isFinished = true;
            return true;
        }
        bool finish(AccessibilityCaptureOutcome outcome)
        {
            if (!claim())
                return false;
            completion(std::move(outcome));
            return true;
        }
    };
    const SteadyClock::time_point start = SteadyClock::now();
    auto once = std::make_shared<Completion>();
    once->completion = std::move(completion);
    qint64 generation = 0;
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard locker(m_shared->lock);
        generation = m_shared->generation;
        queue = currentQueueLocked<Shared, Queue>(*m_shared, maximumLiveQueues);
    }
    if (!queue) {
        AppLogger::shared().log([processIdentifier, generation] {
            return QStringLiteral("accessibilityWorker refused pid=%1 generation=%2 reason=tooManyStuckQueues")
                .arg(processIdentifier)
                .arg(generation);
        });
        once->finish({std::nullopt, AccessibilityCaptureStatus::timedOut, elapsedSince(start), generation});
        return;
    }
    queue->async([once, handler = m_shared->handler, processIdentifier, budget, generation, start] {
        std::optional<AccessibilityTreeSnapshot> snapshot = handler(processIdentifier, budget);
        const qint64 elapsed = elapsedSince(start);
        const AccessibilityCaptureStatus status =
            snapshot ? AccessibilityCaptureStatus::completed : AccessibilityCaptureStatus::unavailable;
        if (!once->finish({std::move(snapshot), status, elapsed, generation})) {
            AppLogger::shared().log([=] {
                return QStringLiteral("accessibilityWorker lateResultDiscarded pid=%1 generation=%2 elapsedMs=%3")
                    .arg(processIdentifier)
                    .arg(generation)
                    .arg(elapsed);
            });
            return;
        }
        AppLogger::shared().log([=] {
            return QStringLiteral("accessibilityWorker completed pid=%1 generation=%2 status=%3 elapsedMs=%4")
                .arg(processIdentifier)
                .arg(generation)
                .arg(toString(status))
                .arg(elapsed);
        });
    });
    std::weak_ptr<Shared> weak = m_shared;
    Timeouts::shared().schedule(std::chrono::milliseconds(std::max<qint64>(timeoutMilliseconds, 1)),
        [once, weak, processIdentifier, generation, timeoutMilliseconds, start] {
            const qint64 elapsed = elapsedSince(start);
            if (!once->claim())
                return;
            // The stuck queue is replaced before the caller hears of the time-out, so a
            // capture it starts in answer never lands behind the stuck work.
            const std::shared_ptr<Shared> shared = weak.lock();
            const qint64 replacement = shared ? shared->replaceIfCurrent(generation) : 0;
            once->completion({std::nullopt, AccessibilityCaptureStatus::timedOut, elapsed, generation});
            if (!shared)
                return;
            AppLogger::shared().log([=] {
                return QStringLiteral("accessibilityWorker timedOut pid=%1 generation=%2 timeoutMs=%3 elapsedMs=%4 replacementGeneration=%5")
                    .arg(processIdentifier)
                    .arg(generation)
                    .arg(timeoutMilliseconds)
                    .arg(elapsed)
                    .arg(replacement);
            });
        });
}

QCoro::Task<AccessibilityCaptureOutcome> AccessibilityCaptureWorker::capture(
    qint64 processIdentifier, AccessibilityTreeBudget budget, qint64 timeoutMilliseconds)
{
    auto promise = std::make_shared<QPromise<AccessibilityCaptureOutcome>>();
    promise->start();
    QFuture<AccessibilityCaptureOutcome> future = promise->future();
    capture(processIdentifier, budget, timeoutMilliseconds, [promise](AccessibilityCaptureOutcome outcome) {
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    co_await future;
    co_return future.result();
}

void AccessibilityCaptureWorker::performErased(qint64 timeoutMilliseconds, std::function<void()> work, std::function<bool()> claim,
    std::function<void()> deliverNothing)
{
    qint64 generation = 0;
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard locker(m_shared->lock);
        generation = m_shared->generation;
        queue = currentQueueLocked<Shared, Queue>(*m_shared, maximumLiveQueues);
    }
    if (!queue) {
        if (claim())
            deliverNothing();
        return;
    }
    m_shared->waiting->fetch_add(1);
    queue->async([waiting = m_shared->waiting, work = std::move(work)] {
        waiting->fetch_sub(1);
        work();
    });
    std::weak_ptr<Shared> weak = m_shared;
    Timeouts::shared().schedule(std::chrono::milliseconds(std::max<qint64>(timeoutMilliseconds, 1)), [weak, generation, claim, deliverNothing] {
        if (!claim())
            return;
        // As for captures: the stuck queue goes before the caller hears of the time-out.
        if (const std::shared_ptr<Shared> shared = weak.lock())
            shared->replaceIfCurrent(generation);
        deliverNothing();
        AppLogger::shared().log([generation] {
            return QStringLiteral("accessibilityWorker targetedProbe timedOut generation=%1").arg(generation);
        });
    });
}
