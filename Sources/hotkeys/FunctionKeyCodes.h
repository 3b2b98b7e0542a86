#pragma once

#include "hotkeys/HotKeyAction.h"
#include "hotkeys/HotKeyDiagnosticMessage.h"

#include <optional>

#include <cstdint>

// Key codes and flag masks the Fn engine and the tap callback read events with.
namespace FunctionKeys {

inline constexpr std::uint32_t secondFunctionKeyCode = 179;
inline constexpr std::uint64_t modifierMask = 0x9E0000;
// A release of Fn or of every modifier counts once it has lasted this long (seconds).
inline constexpr double releaseConfirmation = 0.08;

inline bool isFunctionKey(std::uint32_t keyCode)
{
    return keyCode == functionKeyCode || keyCode == secondFunctionKeyCode;
}

inline std::uint32_t normalised(std::uint32_t keyCode)
{
    return keyCode == secondFunctionKeyCode ? functionKeyCode : keyCode;
}

inline bool isModifierKey(std::uint32_t keyCode)
{
    switch (keyCode) {
    case 54: case 55: case 56: case 58: case 59: case 60: case 61: case 62: case 63: case 179: return true;
    default: return false;
    }
}

inline QString gestureOrNil(const std::optional<QUuid>& gesture)
{
    return gesture ? hotKeyDescription(*gesture) : QStringLiteral("nil");
}

} // namespace FunctionKeys
