#pragma once

#include "platform/SystemPermission.h"

#include <functional>

// Opens the desktop's settings page where the user grants a permission.
class SettingsOpener {
public:
    virtual ~SettingsOpener() = default;
    // False when no settings page could be started.
    virtual bool open(SystemPermission permission) = 0;
    // The desktop's keyboard shortcut settings, where a Wayland desktop lets the user pick
    // the keys of the program's shortcuts. `done` runs once in the caller's thread, perhaps
    // before this returns: false when nothing could be opened.
    virtual void openShortcuts(std::function<void(bool opened)> done) = 0;
};
