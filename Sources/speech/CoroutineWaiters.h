#pragma once

#include <coroutine>
#include <utility>
#include <vector>

// Coroutines parked until their owner wakes them, all on the owner's thread. Unlike
// awaiting a Qt signal, waking twice before a waiter runs never resumes it twice.
class CoroutineWaiters {
public:
    auto wait()
    {
        struct Awaiter {
            CoroutineWaiters* waiters;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) { waiters->m_handles.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

    // Resumes everyone parked so far. A resumed coroutine may park again or destroy the
    // owner: nothing of the owner is touched once the first one runs.
    void resumeAll()
    {
        const std::vector<std::coroutine_handle<>> handles = std::exchange(m_handles, {});
        for (const std::coroutine_handle<> handle : handles)
            handle.resume();
    }

private:
    std::vector<std::coroutine_handle<>> m_handles;
};
