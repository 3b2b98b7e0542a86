#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>

// The four actions a global hot key can fire, in the order every loop over them follows.
enum class HotKeyAction { voiceInput, assistantVoiceInput, translation, partialScreenshot };

inline constexpr std::array<HotKeyAction, 4> allHotKeyActions {
    HotKeyAction::voiceInput, HotKeyAction::assistantVoiceInput, HotKeyAction::translation,
    HotKeyAction::partialScreenshot};

// The position in declaration order plus one.
std::uint32_t hotKeyActionID(HotKeyAction action);
// The user-facing name (Simplified Chinese, translated at display time); log lines print it as is.
QString hotKeyActionTitle(HotKeyAction action);

// Modifier bits of a binding.
namespace CarbonModifier {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
inline constexpr std::uint32_t function = 0x20000;
inline constexpr std::uint32_t all = function | control | option | shift | command;
} // namespace CarbonModifier

// The key code of the Fn key.
inline constexpr std::uint32_t functionKeyCode = 63;

// One shortcut: a key code (a US-layout key position) and a modifier mask, with the key's
// name as captured.
struct HotKeyBinding {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    QString keyLabel;

    bool operator==(const HotKeyBinding&) const = default;
    bool usesSameKeys(const HotKeyBinding& other) const
    {
        return keyCode == other.keyCode && modifiers == other.modifiers;
    }

    // Fn alone, Fn + Shift, or any other key with at least one modifier.
    bool isWellFormed() const;
    // Involves Fn, so only the Fn engine can see it.
    bool involvesFunctionKey() const { return keyCode == functionKeyCode || (modifiers & CarbonModifier::function); }
    // The modifiers (Fn, Ctrl, Alt, Shift, Super) and the key joined by " + ", as in
    // "Fn + Shift" or "Ctrl + Alt + K". "Fn" stands for the key that plays it (HotKeyDisplay).
    QString displayName() const;
    // The key's own name: "K", "Space", "Enter", "F5".
    QString keyName() const;
    QStringList displayParts() const;

    QJsonObject toJson() const;
    // Fails on a missing field, a wrong type or a number that does not fit 32 bits unsigned.
    static std::optional<HotKeyBinding> fromJson(const QJsonValue& value);

    static HotKeyBinding defaultVoiceInput() { return {63, 0, QStringLiteral("Fn")}; }
    static HotKeyBinding defaultAssistantVoiceInput() { return {49, CarbonModifier::function, QStringLiteral("Space")}; }
    static HotKeyBinding defaultTranslation() { return {63, CarbonModifier::function | CarbonModifier::shift, QStringLiteral("Fn")}; }
    static HotKeyBinding defaultPartialScreenshot() { return {35, CarbonModifier::function, QStringLiteral("P")}; }
    static HotKeyBinding defaultFor(HotKeyAction action);

    // Older defaults, recognised so that a never-changed shortcut moves to the current one.
    static HotKeyBinding temporaryCommandDefaultVoiceInput() { return {41, CarbonModifier::command, QStringLiteral(";")}; }
    static HotKeyBinding temporaryCommandDefaultAssistantVoiceInput() { return {39, CarbonModifier::command, QStringLiteral("'")}; }
    static HotKeyBinding legacyCommandDefaultVoiceInput() { return {50, CarbonModifier::command, QStringLiteral("`")}; }
    static HotKeyBinding legacyCommandDefaultAssistantVoiceInput() { return {18, CarbonModifier::command, QStringLiteral("1")}; }
};

// Travels with an action fired by an Fn gesture.
struct FunctionHotKeyContext {
    QUuid gestureID;
    // True when the action comes from the hand-off of a standalone Fn press.
    bool promotesStandalone = false;

    bool operator==(const FunctionHotKeyContext&) const = default;
};
