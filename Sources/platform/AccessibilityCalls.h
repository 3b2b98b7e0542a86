#pragma once

#include "platform/WithinLimit.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

// Runs blocking accessibility work (each call bounded by its own time-out) on a pool of
// threads and lets a main-thread coroutine await it, so the main thread never waits for
// another application: it must stay free to serve the clipboard to the target it pastes into.
namespace AccessibilityCalls {

QThreadPool& pool();

// The work as a task that fulfils the returned future when it has run.
template <typename Work>
auto promised(Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> future = promise->future();
    auto task = [promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    };
    return std::make_pair(std::move(future), std::move(task));
}

// Starts the work at once; its result comes through the future, which a coroutine may
// await later, after other steps.
template <typename Work>
auto start(Work work) -> QFuture<std::invoke_result_t<Work>>
{
    auto [future, task] = promised(std::move(work));
    pool().start(std::move(task));
    return future;
}

// For work already running on a pool thread that wants a second reading side by side: runs
// `work` on a free pool thread, or at once on this one when none is free (a pool thread
// waiting for a queued task could starve the pool). The pool's threads sleep between
// tasks, so no thread is started per reading.
template <typename Work>
auto alongside(Work work) -> QFuture<std::invoke_result_t<Work>>
{
    auto [future, task] = promised(std::move(work));
    if (!pool().tryStart(task))
        task();
    return future;
}

template <typename Work>
auto run(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    QFuture<Result> future = start(std::move(work));
    co_await future;
    if constexpr (!std::is_void_v<Result>)
        co_return future.result();
}

// The same within `limit` of `clock`: none (unanswered) at the limit, the work then left to
// end by itself; none at once, the work never started, when no time is left.
template <typename Work>
auto run(Work work, std::chrono::milliseconds limit, Clock* clock) -> QCoro::Task<std::optional<std::invoke_result_t<Work>>>
{
    if (limit.count() <= 0)
        co_return std::nullopt;
    auto waiting = WithinLimit::within(start(std::move(work)), limit, clock);
    co_return co_await std::move(waiting);
}

} // namespace AccessibilityCalls
