/*
 * Gives actions their numbers, titles and default shortcuts, and gives bindings their validity
 * rule, display text and JSON form. displayName() puts the modifiers before keyName(), and
 * displayParts() splits that text again. fromJson() checks only field types and number ranges, so
 * a caller that needs a valid shortcut must also ask isWellFormed().
 */
#include "hotkeys/HotKeyAction.h"

#include "configuration/L10n.h"

#include <QHash>
#include <QJsonValue>

#include <cmath>

std::uint32_t hotKeyActionID(HotKeyAction action)
{
    // voiceInput is 1 and partialScreenshot is 4, so 0 is no action's ID. Reordering the
    // enumerators changes the IDs.
    return static_cast<std::uint32_t>(action) + 1;
}

QString hotKeyActionTitle(HotKeyAction action)
{
    switch (action) {
    case HotKeyAction::voiceInput: return QStringLiteral(L10N_MARK("语音转文本"));
    case HotKeyAction::assistantVoiceInput: return QStringLiteral(L10N_MARK("AI Assistant"));
    case HotKeyAction::translation: return QStringLiteral(L10N_MARK("翻译"));
    case HotKeyAction::partialScreenshot: return QStringLiteral(L10N_MARK("部分截屏"));
    }
    return {};
}

bool HotKeyBinding::isWellFormed() const
{
    // Fn alone carries no modifier bit, not even its own, while Fn + Shift carries both bits,
    // 0x20200. Key 63 with only 0x20000 is refused.
    if (keyCode == functionKeyCode)
        return modifiers == 0 || modifiers == (CarbonModifier::function | CarbonModifier::shift);
    // Masking keeps unknown bits from passing as modifiers: a mask of 0x1 fails.
    return (modifiers & CarbonModifier::all) != 0;
}

QString HotKeyBinding::displayName() const
{
    // Both Fn forms are answered early, because the general path also appends the key's name and
    // would turn this one into "Fn + Shift + Fn".
    if (keyCode == functionKeyCode && modifiers == (CarbonModifier::function | CarbonModifier::shift))
        return QStringLiteral("Fn + Shift");
    if (keyCode == functionKeyCode && modifiers == 0)
        return QStringLiteral("Fn");
    // Modifier names as PC keyboards and Linux desktops print them.
    static const std::array<std::pair<std::uint32_t, const char*>, 5> names {{
        {CarbonModifier::function, "Fn"},
        {CarbonModifier::control, "Ctrl"},
        {CarbonModifier::option, "Alt"},
        {CarbonModifier::shift, "Shift"},
        {CarbonModifier::command, "Super"},
    }};
    // The order of the table sets the order of the parts, whatever the bit values: 0x1800 with the
    // label "k" gives "Ctrl + Alt + K".
    QStringList parts;
    for (const auto& [bit, name] : names) {
        if (modifiers & bit)
            parts.append(QString::fromLatin1(name));
    }
    parts.append(keyName());
    return parts.join(QStringLiteral(" + "));
}

QString HotKeyBinding::keyName() const
{
    // Keys without a character, by position, as a PC keyboard prints them.
    static const QHash<std::uint32_t, QString> named {
        {36, QStringLiteral("Enter")}, {48, QStringLiteral("Tab")}, {49, QStringLiteral("Space")},
        {51, QStringLiteral("Backspace")}, {53, QStringLiteral("Esc")}, {71, QStringLiteral("Num Lock")},
        {76, QStringLiteral("Enter")}, {114, QStringLiteral("Insert")}, {115, QStringLiteral("Home")},
        {116, QStringLiteral("Page Up")}, {117, QStringLiteral("Delete")}, {119, QStringLiteral("End")},
        {121, QStringLiteral("Page Down")}, {123, QStringLiteral("Left")}, {124, QStringLiteral("Right")},
        {125, QStringLiteral("Down")}, {126, QStringLiteral("Up")}, {122, QStringLiteral("F1")},
        {120, QStringLiteral("F2")}, {99, QStringLiteral("F3")}, {118, QStringLiteral("F4")},
        {96, QStringLiteral("F5")}, {97, QStringLiteral("F6")}, {98, QStringLiteral("F7")},
        {100, QStringLiteral("F8")}, {101, QStringLiteral("F9")}, {109, QStringLiteral("F10")},
        {103, QStringLiteral("F11")}, {111, QStringLiteral("F12")}, {105, QStringLiteral("F13")},
        {107, QStringLiteral("F14")}, {113, QStringLiteral("F15")}, {106, QStringLiteral("F16")},
        {64, QStringLiteral("F17")}, {79, QStringLiteral("F18")}, {80, QStringLiteral("F19")},
        {90, QStringLiteral("F20")},
    };
    // The table comes before the captured label, so these keys read the same whatever was
    // captured; 36 and 76 both show as "Enter".
    if (const auto it = named.constFind(keyCode); it != named.cend())
        return *it;
    // Only a single character is upper-cased. Longer labels stay as captured, and an empty one
    // stays empty.
    return keyLabel.size() == 1 ? keyLabel.toUpper() : keyLabel;
}

QStringList HotKeyBinding::displayParts() const
{
    // Must use the separator that displayName() joins with. A plus key still splits well: "Ctrl +
    // +" gives "Ctrl" and "+".
    return displayName().split(QStringLiteral(" + "));
}

QJsonObject HotKeyBinding::toJson() const
{
    // A signed 64-bit integer holds every unsigned 32-bit value and matches a QJsonValue
    // constructor exactly, where an unsigned one would be ambiguous.
    return {{QStringLiteral("keyCode"), static_cast<qint64>(keyCode)},
            {QStringLiteral("modifiers"), static_cast<qint64>(modifiers)},
            {QStringLiteral("keyLabel"), keyLabel}};
}

namespace {

std::optional<std::uint32_t> readUInt32(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = object.value(key);
    // Nothing is coerced: the string "63" is refused, and so is a missing key, which reads as
    // undefined.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The negated range test also refuses NaN, and it must precede the cast, which is undefined
    // for values out of range. 4294967295 is accepted; -1 and 49.5 are not.
    if (!(d >= 0 && d <= 4294967295.0) || std::floor(d) != d)
        return std::nullopt;
    return static_cast<std::uint32_t>(d);
}

} // namespace

std::optional<HotKeyBinding> HotKeyBinding::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto keyCode = readUInt32(object, QStringLiteral("keyCode"));
    const auto modifiers = readUInt32(object, QStringLiteral("modifiers"));
    const QJsonValue label = object.value(QStringLiteral("keyLabel"));
    // One bad field rejects the whole binding, so no half-read shortcut gets out. An empty label
    // is accepted.
    if (!keyCode || !modifiers || !label.isString())
        return std::nullopt;
    return HotKeyBinding {*keyCode, *modifiers, label.toString()};
}

HotKeyBinding HotKeyBinding::defaultFor(HotKeyAction action)
{
    switch (action) {
    case HotKeyAction::voiceInput: return defaultVoiceInput();
    case HotKeyAction::assistantVoiceInput: return defaultAssistantVoiceInput();
    case HotKeyAction::translation: return defaultTranslation();
    case HotKeyAction::partialScreenshot: return defaultPartialScreenshot();
    }
    // A value outside the enumerators falls back to the voice input shortcut.
    return defaultVoiceInput();
}
