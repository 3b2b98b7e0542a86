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
        bool finish(std::optional<T> value)
        {
            {
                std::lock_guard locker(lock);
                if (completed)
                    return false;
                completed = true;
            }
            promise.addResult(std::move(value));
            promise.finish();
            return true;
        }
    };
    auto completion = std::make_shared<Completion>();
    completion->promise.start();
    QFuture<std::optional<T>> future = completion->promise.future();
    performErased(
        timeoutMilliseconds, [completion, operation = std::move(operation)] { completion->finish(operation()); },
        [completion] { return completion->finish(std::nullopt); });
    co_await future;
    co_return future.result();
}
