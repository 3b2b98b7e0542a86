/*
 * Decides whether a running application is the desktop's settings program, and supplies the titles
 * its permission pages may carry.
 */
#include "onboarding/permissions/SettingsDesktop.h"

bool SettingsDesktop::isSettingsApplication(const RunningApplication& application) const
{
    // The lookup is exact after trimming and lower-casing, so " GNOME-Control-Center " matches
    // "gnome-control-center", while a list entry holding a capital letter could never match. A
    // class that misses still leaves the identifier to decide.
    if (application.windowClass && windowClasses.contains(application.windowClass->trimmed().toLower()))
        return true;
    // Case counts here, unlike for the class: "org.gnome.settings" does not match
    // "org.gnome.Settings".
    return application.bundleIdentifier && bundleIdentifiers.contains(*application.bundleIdentifier);
}

SettingsDesktop SettingsDesktop::linux()
{
    return SettingsDesktop {
        .windowClasses = {QStringLiteral("gnome-control-center"), QStringLiteral("org.gnome.settings"),
                          QStringLiteral("systemsettings")},
        .bundleIdentifiers = {QStringLiteral("org.gnome.Settings"), QStringLiteral("org.kde.systemsettings")},
        .listsApplications = false,
    };
}

QStringList SettingsDesktop::pageTitles(SystemPermission permission)
{
    switch (permission) {
    case SystemPermission::microphone:
        return {QStringLiteral("麦克风"), QStringLiteral("Microphone"), QStringLiteral("声音"), QStringLiteral("Sound"),
                QStringLiteral("音频"), QStringLiteral("Audio")};
    case SystemPermission::screenCapture:
        return {QStringLiteral("屏幕录制"), QStringLiteral("录屏与系统录音"), QStringLiteral("屏幕与系统音频录制"),
                QStringLiteral("屏幕与系统音频录音"), QStringLiteral("Screen Recording"),
                QStringLiteral("Screen & System Audio Recording")};
    case SystemPermission::accessibility:
        return {QStringLiteral("辅助功能"), QStringLiteral("Accessibility"), QStringLiteral("无障碍"),
                QStringLiteral("Universal Access")};
    }
    // Reached only by a value without a case above; the empty list gives the caller no title to
    // match.
    return {};
}
