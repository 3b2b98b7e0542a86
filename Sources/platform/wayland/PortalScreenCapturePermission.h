#pragma once

#include "platform/screen/ScreenCapturePermission.h"

#include <memory>

class PermissionProbe;

// Capture in a Wayland session goes through the Screenshot portal, which asks the user
// itself: granted while the desktop offers the portal, whether or not X11 (XWayland) runs.
class PortalScreenCapturePermission final : public ScreenCapturePermission {
public:
    explicit PortalScreenCapturePermission(std::shared_ptr<PermissionProbe> probe);
    bool isGranted() const override;
    Missing missing() const override { return Missing::screenshotService; }
    void request() override;

private:
    std::shared_ptr<PermissionProbe> m_probe;
};
