#pragma once

#include "support/AwaitTask.h"

#include <QCoro/QCoroTask>

// The task's value, or its exception rethrown into the test.
template <typename T>
T awaitResult(QCoro::Task<T>&& task)
{
    TaskOutcome<T> outcome = awaitTask(std::move(task));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}
