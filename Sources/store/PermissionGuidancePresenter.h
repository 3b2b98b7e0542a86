#pragma once

#include "platform/SystemPermission.h"

#include <functional>
#include <memory>

// The floating walkthrough that tells the user how to grant a permission and watches for
// the grant (the onboarding fills this in).
class PermissionGuidancePresenter {
public:
    virtual ~PermissionGuidancePresenter() = default;
    virtual void show(SystemPermission permission, bool settingsOpened) = 0;
    virtual void close() = 0;
};

// Makes the presenter; `authorizationChanged` is called when it sees the grant.
using PermissionGuidanceFactory =
    std::function<std::unique_ptr<PermissionGuidancePresenter>(std::function<void()> authorizationChanged)>;
