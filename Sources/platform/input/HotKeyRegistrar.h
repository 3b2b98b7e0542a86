#pragma once

#include "platform/input/KeyPositions.h"

#include <QString>

#include <cstdint>
#include <functional>

// System-wide hot keys: a key position with a modifier mask (command 0x100, shift 0x200,
// option 0x800, control 0x1000) registered under an id; presses arrive as ids on the main
// thread, once per physical press.
class HotKeyRegistrar {
public:
    // Statuses besides 0 (registered) and the window system's own error codes.
    static constexpr int statusRegistered = 0;
    static constexpr int statusNoSuchKey = -1; // the key has no position on this keyboard
    static constexpr int statusTimedOut = -2;
    static constexpr int statusUnavailable = -3; // no hot keys in this session

    virtual ~HotKeyRegistrar() = default;

    // 0, or the status that refused it; nothing stays registered on a refusal.
    virtual int registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    virtual void unregisterHotKey(std::uint32_t id) = 0;
    virtual void setPressHandler(std::function<void(std::uint32_t id)> handler) = 0;
    // Empty while hot keys work, else a word for why they are off ("noDisplay", "wayland").
    virtual QString unavailableReason() const = 0;
    // The keyboard's key positions, for capturing shortcuts from key events.
    virtual KeyPositions keyPositions() const = 0;
};
