#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

// Hot keys store US-layout key positions (0 is A, 49 is Space, 63 is Fn). This maps them
// to the keyboard's native key codes (X key codes) through the XKB key names of the
// keymap (AC01 is A, SPCE is Space), one table for both directions, so a stored binding
// always names the same physical key. One key that types no character plays Fn (63).
class KeyPositions {
public:
    static constexpr std::uint32_t functionKeyCode = 63;
    // The modifier keys' positions: Command, Shift, Caps Lock, Option, Control (left and
    // right) and Fn.
    static constexpr bool isModifierPosition(std::uint32_t keyCode) { return keyCode >= 54 && keyCode <= 63; }
    static QString defaultFunctionKeyName() { return QStringLiteral("RCTL"); }

    KeyPositions() = default;
    // `nativeKeys`: the keymap's key names and their native codes; `unshiftedTexts`: what a
    // native key types without modifiers.
    KeyPositions(QHash<QString, std::uint32_t> nativeKeys, QHash<std::uint32_t, QString> unshiftedTexts,
                 QString functionKeyName);
    // The standard evdev keymap with a US layout, for simulated runs and as a fallback.
    static KeyPositions standardEvdev(const QString& functionKeyName = defaultFunctionKeyName());

    std::optional<std::uint32_t> keyCode(std::uint32_t nativeKey) const;
    std::optional<std::uint32_t> nativeKey(std::uint32_t keyCode) const;
    // The key's character without modifiers; empty for keys that type none.
    QString unshiftedText(std::uint32_t nativeKey) const { return m_unshiftedTexts.value(nativeKey); }
    std::optional<std::uint32_t> nativeKeyNamed(const QString& name) const;
    QString functionKeyName() const { return m_functionKeyName; }
    // Whether both tables put every key position on the same native key.
    bool samePositions(const KeyPositions& other) const { return m_keyCodeByNative == other.m_keyCodeByNative; }
    // Whether `name` is a key name the position table knows.
    static bool isKnownKeyName(const QString& name);

private:
    QHash<std::uint32_t, std::uint32_t> m_keyCodeByNative;
    QHash<std::uint32_t, std::uint32_t> m_nativeByKeyCode;
    QHash<QString, std::uint32_t> m_nativeKeys;
    QHash<std::uint32_t, QString> m_unshiftedTexts;
    QString m_functionKeyName;
};
