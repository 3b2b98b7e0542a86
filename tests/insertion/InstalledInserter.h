#pragma once

#include "insertion/TargetAppInserter.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/QtClipboardPasteboard.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/linux/x11/XTestSyntheticKeys.h"

#include <memory>

// Our side of a paste into another application on a real desktop: the inserter on the
// installed backends (AT-SPI, the X clipboard through the xcb platform, XTest), with no
// window of our own taking the keyboard.
struct InstalledInserter {
    std::shared_ptr<LinuxPermissionProbe> permissions;
    AtSpiAccessibilityService accessibility;
    X11RunningApplications applications;
    QtClipboardPasteboard pasteboard;
    XTestSyntheticKeys keys;
    TargetAppInserter inserter;

    // `sessionBusAddress` empty: the process's session bus.
    explicit InstalledInserter(std::shared_ptr<LinuxPermissionProbe> probe, const QString& sessionBusAddress = {})
        : permissions(std::move(probe))
        , accessibility(permissions, sessionBusAddress)
        , inserter(services())
    {
    }

private:
    TargetAppInserter::Services services()
    {
        TargetAppInserter::Services services;
        services.accessibility = &accessibility;
        services.applications = &applications;
        services.pasteboard = &pasteboard;
        services.keys = &keys;
        services.ownInputWindow = [] { return nullptr; };
        return services;
    }
};
