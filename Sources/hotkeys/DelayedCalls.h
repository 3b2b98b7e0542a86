#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Runs calls after a delay on one timer thread. stop() (also run by the destructor)
// drops what has not run yet and waits for a call in progress.
class DelayedCalls {
public:
    DelayedCalls();
    ~DelayedCalls();
    DelayedCalls(const DelayedCalls&) = delete;
    DelayedCalls& operator=(const DelayedCalls&) = delete;

    void schedule(std::chrono::milliseconds delay, std::function<void()> call);
    void stop();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_calls;
    bool m_stopping = false;
    std::thread m_thread;
};
