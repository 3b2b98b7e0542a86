#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A worker thread whose end is awaited with a deadline. A thread that does not end in
// time is left to end on its own (detached): its body must then touch only what it
// shares by ownership (shared_ptr), never its owner.
class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> body);
    // Waits up to `defaultDeadline` unless joinWithin ran before.
    ~BoundedThread();
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    static constexpr std::chrono::milliseconds defaultDeadline {2000};

    // Whether the thread ends within `wait`; it is not joined.
    bool waitFor(std::chrono::milliseconds wait);
    // True when the thread ended and was joined within `deadline`; false when it was left
    // running.
    bool joinWithin(std::chrono::milliseconds deadline);
    bool isCurrent() const { return std::this_thread::get_id() == m_id; }

private:
    struct Done {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    std::shared_ptr<Done> m_done;
    std::thread m_thread;
    std::thread::id m_id;
};
