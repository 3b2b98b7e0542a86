#pragma once

#include "support/AwaitTask.h"

#include <exception>
#include <utility>

// Runs the task to its end (tests only) and returns its value or rethrows its exception.
template <typename T>
T awaitValue(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome = awaitTask(std::move(task));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}
