#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

// A task's value or the exception it threw.
template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;

    bool failed() const { return bool(error); }
};

template <>
struct TaskOutcome<void> {
    std::exception_ptr error;

    bool failed() const { return bool(error); }
};

namespace detail {

template <typename T>
QCoro::Task<TaskOutcome<T>> captureOutcome(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

} // namespace detail

// Runs the task to its end in a nested event loop (tests only). Unlike QCoro::waitFor,
// which never returns when the task throws, it hands the exception back.
template <typename T>
TaskOutcome<T> awaitTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::captureOutcome(std::move(task)));
}

// The task's value, or its exception rethrown into the test.
template <typename T>
T awaitValue(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome = awaitTask(std::move(task));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// A task that has its value at once, for stand-ins of asynchronous calls.
template <typename T>
QCoro::Task<T> readyTask(T value)
{
    co_return value;
}
