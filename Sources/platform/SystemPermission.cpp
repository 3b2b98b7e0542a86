/*
 * Maps a permission to its raw word, title and settings pane name through plain switches, and a
 * raw word back to its permission. Nothing is stored, and a value outside the enumeration gives a
 * null string.
 */
#include "platform/SystemPermission.h"

QString SystemPermissions::rawValue(SystemPermission permission)
{
    switch (permission) {
    case SystemPermission::microphone:
        return QStringLiteral("microphone");
    case SystemPermission::screenCapture:
        return QStringLiteral("screenCapture");
    case SystemPermission::accessibility:
        return QStringLiteral("accessibility");
    }
    return {};
}

// Searches by calling rawValue, so both directions share one spelling. The match is exact:
// "Microphone" gives none. A new permission must also join this list, or its word is not
// recognised.
std::optional<SystemPermission> SystemPermissions::fromRawValue(const QString& raw)
{
    for (const auto permission :
         {SystemPermission::microphone, SystemPermission::screenCapture, SystemPermission::accessibility}) {
        if (rawValue(permission) == raw)
            return permission;
    }
    return std::nullopt;
}

QString SystemPermissions::title(SystemPermission permission)
{
    switch (permission) {
    case SystemPermission::microphone:
        return QStringLiteral("麦克风");
    case SystemPermission::screenCapture:
        return QStringLiteral("屏幕录制");
    case SystemPermission::accessibility:
        return QStringLiteral("辅助功能");
    }
    return {};
}

QString SystemPermissions::settingsPane(SystemPermission permission)
{
    switch (permission) {
    case SystemPermission::microphone:
        return QStringLiteral("Privacy_Microphone");
    case SystemPermission::screenCapture:
        return QStringLiteral("Privacy_ScreenCapture");
    case SystemPermission::accessibility:
        return QStringLiteral("Privacy_Accessibility");
    }
    return {};
}
