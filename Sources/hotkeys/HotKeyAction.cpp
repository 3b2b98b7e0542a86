#include "hotkeys/HotKeyAction.h"

#include "configuration/L10n.h"

#include <QJsonValue>

#include <cmath>

std::uint32_t hotKeyActionID(HotKeyAction action)
{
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
    if (keyCode == functionKeyCode)
        return modifiers == 0 || modifiers == (CarbonModifier::function | CarbonModifier::shift);
    return (modifiers & CarbonModifier::all) != 0;
}

QString HotKeyBinding::displayName() const
{
    if (keyCode == 49 && modifiers == CarbonModifier::function)
        return QStringLiteral("Fn + Space");
    if (keyCode == functionKeyCode && modifiers == (CarbonModifier::function | CarbonModifier::shift))
        return QStringLiteral("Fn + ⇧");
    if (keyCode == functionKeyCode && modifiers == 0)
        return QStringLiteral("Fn");
    static const std::array<std::pair<std::uint32_t, const char*>, 5> symbols {{
        {CarbonModifier::function, "Fn"},
        {CarbonModifier::control, "⌃"},
        {CarbonModifier::option, "⌥"},
        {CarbonModifier::shift, "⇧"},
        {CarbonModifier::command, "⌘"},
    }};
    QStringList parts;
    for (const auto& [bit, symbol] : symbols) {
        if (modifiers & bit)
            parts.append(QString::fromUtf8(symbol));
    }
    parts.append(keyLabel == QLatin1String(" ") ? QStringLiteral("Space") : keyLabel.toUpper());
    return parts.join(QStringLiteral(" + "));
}

QStringList HotKeyBinding::displayParts() const
{
    return displayName().split(QStringLiteral(" + "));
}

QJsonObject HotKeyBinding::toJson() const
{
    return {{QStringLiteral("keyCode"), static_cast<qint64>(keyCode)},
            {QStringLiteral("modifiers"), static_cast<qint64>(modifiers)},
            {QStringLiteral("keyLabel"), keyLabel}};
}

namespace {

std::optional<std::uint32_t> readUInt32(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = object.value(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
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
    return defaultVoiceInput();
}
