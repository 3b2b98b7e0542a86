#pragma once

#include <QString>

#include <functional>

// Tells about Escape presses typed into any application while it is active. It listens
// (the key still reaches the focused window) unless takesTheKey(); every other key is
// dropped unseen.
class EscapeMonitor {
public:
    virtual ~EscapeMonitor() = default;

    // `onEscape` runs on the main thread.
    virtual void setHandler(std::function<void()> onEscape) = 0;
    // The screenshot chords typed anywhere while active: Print with any modifiers
    // ("systemShortcut"), Ctrl+Alt+A or Alt+A ("wechatShortcut"). Monitors that cannot
    // hear them never call it.
    virtual void setChordHandler(std::function<void(const QString& trigger)>) {}
    // Listens only while active (a HUD session or a labelling panel shows).
    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;
    // The desktop hands the press to us instead of the focused window (a desktop shortcut),
    // so our own windows never see it either.
    virtual bool takesTheKey() const { return false; }
};
