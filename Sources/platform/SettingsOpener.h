#pragma once

#include "platform/SystemPermission.h"

// Opens the desktop's settings page where the user grants a permission.
class SettingsOpener {
public:
    virtual ~SettingsOpener() = default;
    // False when no settings page could be started.
    virtual bool open(SystemPermission permission) = 0;
    // The desktop's keyboard shortcut settings, where a Wayland desktop lets the user pick
    // the keys of the program's shortcuts. False when none could be started.
    virtual bool openShortcuts() = 0;
};
