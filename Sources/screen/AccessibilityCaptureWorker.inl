#pragma once

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

template <typename T>
QCoro::Task<std::optional<T>> AccessibilityCaptureWorker::perform(qint64 timeoutMilliseconds, std::function<std::optional<T>()> operation)
{
    struct Completion {
        std::mutex lock;
        bool completed = false;
        QPromise<std::optional<T>> promise;
        bool claim()
        {
            std::lock_guard locker(lock);
            if (completed)
                return false;
            completed = true;
            return true;
        }
        void deliver(std::optional<T> value)
        {
            promise.addResult(std::move(value));
            promise.finish();
        }
    };
    auto completion = std::make_shared<Completion>();
    completion->promise.start();
    QFuture<std::optional<T>> future = completion->promise.future();
    performErased(
        timeoutMilliseconds,
        [completion, operation = std::move(operation)] {
            std::optional<T> value = operation();
            if (completion->claim())
                completion->deliver(std::move(value));
        },
        [completion] { return completion->claim(); }, [completion] { completion->deliver(std::nullopt); });
    co_await future;
    co_return future.result();
}
