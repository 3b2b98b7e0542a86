#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>

// Runs blocking work (grabs, encoding, child processes) on a thread pool (the global one
// unless named) and resumes the caller with its value or its exception. The work itself
// bounds its waits.
template <typename T>
QCoro::Task<T> runInBackground(std::function<T()> work, QThreadPool& pool = *QThreadPool::globalInstance())
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)] {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    co_return co_await future; // rethrows the work's exception
}
