#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

// Modifier flags of key events.
namespace EventFlag {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t secondaryFn = 0x800000;
} // namespace EventFlag

// Which keys are physically down now, by key position (63 is the key that plays Fn).
// Callable from any thread.
class KeyStateReader {
public:
    virtual ~KeyStateReader() = default;

    // The modifier flags of the keys that are down (Fn, command, option, control, shift).
    virtual std::uint64_t functionFlags() const = 0;
    virtual bool keyIsDown(std::uint32_t keyCode) const = 0;
    // The same at the session level (one level on X11).
    virtual bool sessionKeyIsDown(std::uint32_t keyCode) const { return keyIsDown(keyCode); }
    // A word on the Fn key setting when it was refused, else empty.
    virtual QString functionKeyNote() const { return {}; }

    struct PolledKeys {
        std::uint64_t flags = 0;
        std::function<bool(std::uint32_t keyCode)> keyIsDown;
    };
    // The state for a periodic poll, never waiting on a server: a reader that has to ask
    // one answers with the state its previous call asked for (none while that answer is
    // still on its way, or when it is older than two poll periods) and asks again.
    virtual std::optional<PolledKeys> pollKeys()
    {
        return PolledKeys {functionFlags(), [this](std::uint32_t keyCode) { return keyIsDown(keyCode); }};
    }

    // The flags that the given held key positions make.
    template <typename Codes>
    static std::uint64_t flagsForKeys(const Codes& keyCodes)
    {
        std::uint64_t flags = 0;
        for (const std::uint32_t code : keyCodes)
            flags |= flagForKey(code);
        return flags;
    }
    static std::uint64_t flagForKey(std::uint32_t keyCode)
    {
        switch (keyCode) {
        case 63: return EventFlag::secondaryFn;
        case 56: case 60: return EventFlag::shift;
        case 59: case 62: return EventFlag::control;
        case 58: case 61: return EventFlag::option;
        case 55: case 54: return EventFlag::command;
        default: return 0;
        }
    }
};
