#pragma once

#include "platform/Clock.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// Waits for work another party does (a thread's read, another program's answer) no longer
// than a limit on a clock: at the limit the wait ends without an answer, and the work goes
// on by itself, its late answer dropped.
namespace WithinLimit {

namespace detail {

// Ends once, by whichever side comes first; any thread.
class Race {
public:
    Race() { m_ends.start(); }
    QFuture<void> ended() { return m_ends.future(); }
    void end()
    {
        if (!m_ended.exchange(true))
            m_ends.finish();
    }

private:
    QPromise<void> m_ends;
    std::atomic<bool> m_ended {false};
};

inline QCoro::Task<> endAtLimit(Clock* clock, std::chrono::milliseconds limit, std::shared_ptr<Race> race)
{
    co_await clock->timer(limit);
    race->end();
}

template <typename T>
QCoro::Task<> fulfil(QCoro::Task<T> task, std::shared_ptr<QPromise<T>> promise)
{
    promise->addResult(co_await std::move(task));
    promise->finish();
}

} // namespace detail

// The future's result when it comes within `limit` of `clock`; none otherwise.
template <typename T>
QCoro::Task<std::optional<T>> within(QFuture<T> future, std::chrono::milliseconds limit, Clock* clock)
{
    if (!future.isFinished()) {
        auto race = std::make_shared<detail::Race>();
        future.then(QtFuture::Launch::Sync, [race](QFuture<T>) { race->end(); });
        detail::endAtLimit(clock, limit, race);
        co_await race->ended();
    }
    if (future.isFinished() && future.resultCount() > 0)
        co_return future.result();
    co_return std::nullopt;
}

// The task's value when it comes within `limit` of `clock`; none otherwise, and a task
// not started at all when no time is left.
template <typename T>
QCoro::Task<std::optional<T>> within(std::function<QCoro::Task<T>()> start, std::chrono::milliseconds limit, Clock* clock)
{
    if (limit.count() <= 0)
        co_return std::nullopt;
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    detail::fulfil(start(), std::move(promise));
    auto waiting = within(std::move(future), limit, clock);
    co_return co_await std::move(waiting);
}

} // namespace WithinLimit
