/*
 * Reads preferences as a Boolean or a string by checking the stored type instead of letting
 * QVariant convert, so a number such as 1 is absent in both reads.
 */
#include "platform/UserDefaults.h"

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // QSettings files give back text for stored Booleans.
    if (v.typeId() == QMetaType::QString) {
        // Just these two lowercase spellings count; "True" or "1" gives none rather than false.
        const QString s = v.toString();
        if (s == QLatin1String("true"))
            return true;
        if (s == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const QVariant v = value(key);
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}
