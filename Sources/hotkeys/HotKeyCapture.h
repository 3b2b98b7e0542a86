#pragma once

#include "hotkeys/HotKeyAction.h"

#include <QString>

#include <cstdint>
#include <optional>

class KeyPositions;
class QKeyEvent;

// Naming keys and turning a captured key event into a shortcut, for the key-capture
// fields and the Fn engine. Only well-formed bindings come out.
namespace HotKeyCapture {

inline constexpr int keyDownEvent = 10;
inline constexpr int flagsChangedEvent = 12;

// The US-layout name of a key position, else "Key " and the code.
QString keyLabel(std::uint32_t keyCode);
// The key's unshifted character, trimmed; "Space" for Space; else the table's name.
QString keyLabel(const QKeyEvent& event, const KeyPositions& positions);
// Event flags to the binding mask; caps lock, keypad and device bits are dropped.
std::uint32_t carbonModifiers(std::uint64_t flags);

// A key event of a capture field. Its native scan code is the native key code; `heldFlags`
// are the flags of the keys physically down (the key that plays Fn shows as Fn, not Control).
// A press or release of a modifier key counts as a modifier change.
std::optional<HotKeyBinding> binding(const QKeyEvent& event, const KeyPositions& positions, std::uint64_t heldFlags);
// A raw key-down (10) or modifier change (12) by key position and flags.
std::optional<HotKeyBinding> binding(int eventType, std::uint32_t keyCode, std::uint64_t flags);

} // namespace HotKeyCapture
