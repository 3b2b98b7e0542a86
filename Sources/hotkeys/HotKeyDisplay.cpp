/*
 * Builds the shortcut text shown to the user: displayName joins what displayParts returns, and
 * displayParts puts the caller's name for the Fn key, such as one from functionKeyName, in place
 * of "Fn".
 */
#include "hotkeys/HotKeyDisplay.h"

#include <QHash>

namespace HotKeyDisplay {

QString functionKeyName(const QString& xkbKeyName)
{
    // Built on the first call and only read afterwards, so concurrent callers can share it.
    static const QHash<QString, QString> names {
        {QStringLiteral("RCTL"), QStringLiteral("Right Ctrl")},
        {QStringLiteral("LCTL"), QStringLiteral("Left Ctrl")},
        {QStringLiteral("RALT"), QStringLiteral("Right Alt")},
        {QStringLiteral("LALT"), QStringLiteral("Left Alt")},
        {QStringLiteral("RTSH"), QStringLiteral("Right Shift")},
        {QStringLiteral("LFSH"), QStringLiteral("Left Shift")},
        {QStringLiteral("RWIN"), QStringLiteral("Right Super")},
        {QStringLiteral("LWIN"), QStringLiteral("Left Super")},
        {QStringLiteral("CAPS"), QStringLiteral("Caps Lock")},
        {QStringLiteral("MENU"), QStringLiteral("Menu")},
        {QStringLiteral("COMP"), QStringLiteral("Menu")},
    };
    if (xkbKeyName.isEmpty())
        return QStringLiteral("Fn");
    return names.value(xkbKeyName, xkbKeyName);
}

QStringList displayParts(const HotKeyBinding& binding, const QString& functionKey)
{
    QStringList parts = binding.displayParts();
    for (QString& part : parts) {
        // Only a part that is exactly "Fn" is replaced: with "Right Ctrl", the parts Fn and Space
        // become "Right Ctrl + Space" in displayName.
        if (part == QLatin1String("Fn"))
            part = functionKey;
    }
    return parts;
}

QString displayName(const HotKeyBinding& binding, const QString& functionKey)
{
    return displayParts(binding, functionKey).join(QStringLiteral(" + "));
}

} // namespace HotKeyDisplay
