#pragma once

#include "store/PermissionGuidancePresenter.h"

struct PlatformServices;

// The store's guidance in the running program: the real controller on the machine's
// grant tests, settings opener, window list and locator.
PermissionGuidanceFactory permissionGuidanceFactory(const PlatformServices& services);
