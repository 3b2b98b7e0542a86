/*
 * Turns key events into shortcuts and key positions into readable names. A Qt event is first
 * translated to a key code; modifier keys then go through the raw-event overload, while other keys
 * become a chord with the modifiers held. Chords from both routes pass the same wellFormed check,
 * so neither accepts a key that the other refuses for its modifiers.
 */
#include "hotkeys/HotKeyCapture.h"

#include "platform/input/KeyPositions.h"
#include "platform/input/KeyStateReader.h"

#include <QKeyEvent>

#include <array>

namespace HotKeyCapture {

namespace {

// Indexed by key code, so the order is fixed: 0 is A and 49 is Space. The null entries at 10 and
// 52 make keyLabel fall back to "Key 10" and "Key 52".
const std::array<const char*, 54> usLabels {
    "A", "S", "D", "F", "H", "G", "Z", "X", "C", "V", nullptr, "B", "Q", "W", "E", "R", "Y", "T", "1", "2", "3", "4",
    "6", "5", "=", "9", "7", "-", "8", "0", "]", "O", "U", "[", "I", "P", "Return", "L", "J", "'", "K", ";", "\\",
    ",", "/", "N", "M", ".", "Tab", "Space", "`", "Delete", nullptr, "Escape",
};

// Reduces flags to these five before they are compared for equality; otherwise caps lock would
// keep Fn+Shift from being recognized.
constexpr std::uint64_t modifierFlagsMask =
    EventFlag::secondaryFn | EventFlag::command | EventFlag::option | EventFlag::control | EventFlag::shift;

HotKeyBinding functionBinding() { return {functionKeyCode, 0, QStringLiteral("Fn")}; }
HotKeyBinding functionShiftBinding() { return HotKeyBinding::defaultTranslation(); }

std::optional<HotKeyBinding> wellFormed(HotKeyBinding binding)
{
    if (!binding.isWellFormed())
        return std::nullopt;
    // Shift alone is not enough: the grab would take every capital letter from every application.
    constexpr std::uint32_t chordModifiers =
        CarbonModifier::command | CarbonModifier::option | CarbonModifier::control | CarbonModifier::function;
    // The Fn key itself is exempt because plain Fn carries an empty mask. Option+A passes, while A
    // and Shift+A give nullopt.
    if (binding.keyCode != functionKeyCode && !(binding.modifiers & chordModifiers))
        return std::nullopt;
    return binding;
}

} // namespace

QString keyLabel(std::uint32_t keyCode)
{
    if (keyCode < usLabels.size() && usLabels[keyCode])
        return QString::fromLatin1(usLabels[keyCode]);
    return QStringLiteral("Key %1").arg(keyCode);
}

QString keyLabel(const QKeyEvent& event, const KeyPositions& positions)
{
    const auto keyCode = positions.keyCode(event.nativeScanCode());
    if (keyCode == 49u)
        return QStringLiteral("Space");
    const QString text = positions.unshiftedText(event.nativeScanCode()).trimmed();
    if (!text.isEmpty())
        return text;
    // Without a known key code the native scan code serves as the number in the name.
    return keyCode ? keyLabel(*keyCode) : QStringLiteral("Key %1").arg(event.nativeScanCode());
}

std::uint32_t carbonModifiers(std::uint64_t flags)
{
    std::uint32_t mask = 0;
    if (flags & EventFlag::command)
        mask |= CarbonModifier::command;
    if (flags & EventFlag::option)
        mask |= CarbonModifier::option;
    if (flags & EventFlag::control)
        mask |= CarbonModifier::control;
    if (flags & EventFlag::shift)
        mask |= CarbonModifier::shift;
    if (flags & EventFlag::secondaryFn)
        mask |= CarbonModifier::function;
    return mask;
}

std::optional<HotKeyBinding> binding(int eventType, std::uint32_t keyCode, std::uint64_t flags)
{
    if (eventType == keyDownEvent)
        return wellFormed({keyCode, carbonModifiers(flags), keyLabel(keyCode)});
    if (eventType != flagsChangedEvent)
        return std::nullopt;
    if (keyCode != 56 && keyCode != 60 && keyCode != functionKeyCode && keyCode != 179)
        return std::nullopt;
    const std::uint64_t held = flags & modifierFlagsMask;
    // Tested before the key code, so Fn+Shift is found whichever of the accepted keys changed
    // last. With only Shift held, codes 56 and 60 give nothing.
    if (held == (EventFlag::secondaryFn | EventFlag::shift))
        return functionShiftBinding();
    if (keyCode == 56 || keyCode == 60)
        return std::nullopt;
    // Only the Fn codes get this far, so the changed key supplies the Fn half even when its flag
    // is not set.
    if (held == EventFlag::shift)
        return functionShiftBinding();
    // True for Fn alone and for no modifiers at all, as when Fn has just been released. Fn+Command
    // gives nullopt.
    if ((held & ~EventFlag::secondaryFn) == 0)
        return functionBinding();
    return std::nullopt;
}

std::optional<HotKeyBinding> binding(const QKeyEvent& event, const KeyPositions& positions, std::uint64_t heldFlags)
{
    const auto keyCode = positions.keyCode(event.nativeScanCode());
    if (!keyCode)
        return std::nullopt;
    if (KeyPositions::isModifierPosition(*keyCode)) {
        if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease)
            return std::nullopt;
        return binding(flagsChangedEvent, *keyCode, heldFlags);
    }
    // A release of an ordinary key is ignored, so one keystroke yields one binding.
    if (event.type() != QEvent::KeyPress)
        return std::nullopt;
    return wellFormed({*keyCode, carbonModifiers(heldFlags), keyLabel(event, positions)});
}

} // namespace HotKeyCapture
