#include "configuration/FeatureSwitchOverride.h"

#include "platform/UserDefaults.h"

std::optional<bool> FeatureSwitchOverride::currentValue(const UserDefaults& defaults) const
{
    if (!defaults.contains(key()))
        return std::nullopt;
    if (const auto stored = defaults.boolValue(key()))
        return stored;
    // Any other stored object reads the way a preference store reads Booleans:
    // numbers by their value, text by its leading "y", "t" or non-zero digit.
    const QVariant v = defaults.value(key());
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        return s.startsWith(QLatin1Char('y')) || s.startsWith(QLatin1Char('t'))
            || (!s.isEmpty() && s.at(0) >= QLatin1Char('1') && s.at(0) <= QLatin1Char('9'));
    }
    bool ok = false;
    const double number = v.toDouble(&ok);
    return ok && number != 0;
}

void FeatureSwitchOverride::set(UserDefaults& defaults, bool value) const
{
    defaults.setValue(key(), value);
}
