#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

// The thread "Orvane.HotKeyEventTap" with its own event loop: the key-event taps deliver
// their events there and the 20 ms Fn poll runs there, so neither ever waits for the
// main thread.
class EventTapRunLoopHost {
public:
    // Starts the thread; returns once its event loop runs, or after 5 s.
    EventTapRunLoopHost();
    // Ends the event loop and waits for the thread (at most 5 s).
    ~EventTapRunLoopHost();
    EventTapRunLoopHost(const EventTapRunLoopHost&) = delete;
    EventTapRunLoopHost& operator=(const EventTapRunLoopHost&) = delete;

    // Null when the thread did not start.
    QThread* thread() const;
    bool isCurrent() const;
    // Runs the block on the thread: directly when called there, else posted, and with
    // `waitForCompletion` awaited for at most 5 s. Dropped when the thread did not start.
    void perform(std::function<void()> block, bool waitForCompletion = false);
    // An object living on the thread, as a parent or context for its timers.
    QObject* context() const { return m_context.get(); }

private:
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context;
    bool m_running = false;
};
