#pragma once

#include "platform/PlatformServices.h"
#include "platform/SingleInstance.h"
#include "platform/SystemLifecycle.h"

#include <memory>

// The facilities only the application shell uses: one running copy per session, and the
// system's sleep, wake and session switches.
struct ShellPlatform {
    std::shared_ptr<SingleInstance> singleInstance;
    std::shared_ptr<SystemLifecycle> systemLifecycle;

    // The session bus and logind's system bus.
    static ShellPlatform installed();
    // Scriptable forms.
    static ShellPlatform simulated();
    static ShellPlatform forBackend(PlatformServices::Backend backend);
};
