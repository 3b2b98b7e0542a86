#pragma once

#include <atomic>
#include <functional>

class EventTapRunLoopHost;
class QTimer;

// The timer of the Fn state poll on the tap thread. The poll sleeps once nothing is left to
// repair and is woken by every tap event; an interval of 0 makes no timer (the owner ticks).
class FunctionStatePoll {
public:
    FunctionStatePoll(EventTapRunLoopHost& runLoop, int intervalMs, std::function<void()> tick);

    // Starts it awake; false when it runs already.
    bool install();
    void remove();
    // Removes the timer on the tap thread and waits for it.
    void shutdown();
    void wake();
    // Cleared before the owner reads its state, so an event handled after that read
    // wakes it again.
    void markAsleep() { m_awake = false; }
    void markAwake() { m_awake = true; }
    // Stops the timer when called from its own tick.
    void stopFromTick();
    bool isAwake() const { return m_awake.load(); }

private:
    EventTapRunLoopHost& m_runLoop;
    const int m_intervalMs;
    const std::function<void()> m_tick;
    QTimer* m_timer = nullptr; // lives on the tap thread
    bool m_installed = false;
    std::atomic<bool> m_awake {false};
};
