#pragma once

#include <QString>

#include <optional>

// The system permissions the program asks for.
enum class SystemPermission { microphone, screenCapture, accessibility };

namespace SystemPermissions {

// "microphone", "screenCapture", "accessibility".
QString rawValue(SystemPermission permission);
std::optional<SystemPermission> fromRawValue(const QString& raw);
// The Chinese source title; translated at display.
QString title(SystemPermission permission);
// "Privacy_Microphone", "Privacy_ScreenCapture", "Privacy_Accessibility".
QString settingsPane(SystemPermission permission);

} // namespace SystemPermissions
