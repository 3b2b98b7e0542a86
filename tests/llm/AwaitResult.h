#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

// QCoro::waitFor never returns when the awaited task throws; this runs the task in a
// nested event loop and rethrows its error to the test.
namespace awaitresult_detail {
template <typename T>
QCoro::Task<> runCatching(QCoro::Task<T> task, std::optional<T>* result, std::exception_ptr* error)
{
    try {
        result->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

inline QCoro::Task<> runCatchingVoid(QCoro::Task<> task, std::exception_ptr* error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}
} // namespace awaitresult_detail

template <typename T>
T awaitResult(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(awaitresult_detail::runCatching(std::move(task), &result, &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void awaitResult(QCoro::Task<>&& task)
{
    std::exception_ptr error;
    QCoro::waitFor(awaitresult_detail::runCatchingVoid(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}
