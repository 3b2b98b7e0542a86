#pragma once

#include <QString>

#include <functional>

// The machine going to sleep and waking, and the user's session becoming inactive (a
// switch to another user, a locked seat) and active again.
class SystemLifecycle {
public:
    enum class Event { willSleep, didWake, sessionDidResignActive, sessionDidBecomeActive };

    virtual ~SystemLifecycle() = default;

    // Starts watching. `onEvent` runs on the main thread for each change; `onUnavailable`
    // runs once with the reason when some of it cannot be watched (no bus, no login
    // manager, no session of ours).
    virtual void start(std::function<void(Event)> onEvent, std::function<void(const QString&)> onUnavailable) = 0;
};

// "willSleep", "didWake", "sessionDidResignActive", "sessionDidBecomeActive".
QString eventWord(SystemLifecycle::Event event);
