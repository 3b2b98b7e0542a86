#pragma once

#include <QString>

#include <cstdint>

// The four actions a global hot key can fire.
enum class HotKeyAction { voiceInput, assistantVoiceInput, translation, partialScreenshot };

// One shortcut: a key code and a modifier mask (command 0x100, shift 0x200, option
// 0x800, control 0x1000, Fn 0x20000), with the key's name as captured.
struct HotKeyBinding {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    QString keyLabel;

    bool operator==(const HotKeyBinding&) const = default;
    bool usesSameKeys(const HotKeyBinding& other) const
    {
        return keyCode == other.keyCode && modifiers == other.modifiers;
    }
};
