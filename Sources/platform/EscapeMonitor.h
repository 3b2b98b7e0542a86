#pragma once

#include <functional>

// Tells about Escape presses typed into any application while it is active. It only
// listens: the key still reaches the focused window, and every other key is dropped
// unseen.
class EscapeMonitor {
public:
    virtual ~EscapeMonitor() = default;

    // `onEscape` runs on the main thread.
    virtual void setHandler(std::function<void()> onEscape) = 0;
    // Listens only while active (a HUD session or a labelling panel shows).
    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;
};
