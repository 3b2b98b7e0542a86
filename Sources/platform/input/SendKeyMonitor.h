#pragma once

#include <QtGlobal>

#include <functional>

// One press of Return (36) or keypad Enter (76) anywhere on the desktop, with the
// modifiers held at that moment (Command is not reported: it never matters here).
struct SendKeyPress {
    int keyCode = 36;
    bool shift = false;
    bool control = false;
    bool option = false;
};

// Listens for Return and keypad Enter typed into any application, never taking the key
// from it. Installed while a pasted text is watched; every other key is dropped unseen.
class SendKeyMonitor {
public:
    static constexpr int returnKeyCode = 36;
    static constexpr int keypadEnterKeyCode = 76;

    virtual ~SendKeyMonitor() = default;

    // Starts listening (replacing any earlier listener) and returns the new listener's
    // generation, or 0 when the desktop cannot be watched. Both callbacks run on the main
    // thread and carry the generation they belong to; `onStopped` tells that the listener
    // died (its connection broke) and hears nothing more.
    virtual quint64 install(std::function<void(quint64, SendKeyPress)> onKey, std::function<void(quint64)> onStopped) = 0;
    virtual void remove() = 0;
    // Installed and still hearing keys.
    virtual bool isListening() const = 0;
};
