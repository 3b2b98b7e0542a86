#pragma once

#include "platform/RunningApplications.h"
#include "platform/SystemPermission.h"

#include <QString>
#include <QStringList>

// The desktop's settings application, as the permission guidance looks for it.
struct SettingsDesktop {
    // Window classes (lower case) and identifiers its windows carry.
    QStringList windowClasses;
    QStringList bundleIdentifiers;
    // Its permission pages list applications with a switch each and take a dropped
    // program. Neither GNOME's nor KDE's pages have a row for an unsandboxed program.
    bool listsApplications = false;

    bool isSettingsApplication(const RunningApplication& application) const;

    // GNOME's and KDE's settings applications together.
    static SettingsDesktop linux();
    // Names under which a settings window titles a permission's page: the common ones,
    // then the Linux desktops' own pages. Compared as shown, never translated.
    static QStringList pageTitles(SystemPermission permission);
};
