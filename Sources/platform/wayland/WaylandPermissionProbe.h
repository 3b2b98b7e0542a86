#pragma once

#include "platform/PermissionProbe.h"

#include <QDBusConnection>

#include <chrono>
#include <memory>

class PortalGlobalShortcuts;
class PortalSyntheticKeys;

// Permissions in a Wayland session. Accessibility (reading fields and pasting): the
// accessibility bus is on (asked of `accessibilityBus`), the desktop did not refuse the
// paste session and its portal is there; one still starting counts as allowed (a slow
// desktop is no refusal) unless it is asked again after a refusal, which stands meanwhile.
// One that went with a stopped portal is named as such ("portalGone"), one the user ended
// from the desktop too ("remoteDesktopEnded", still allowed: the next paste asks again). The desktop's
// shortcuts have a state of their own, shown with the hot keys. Screen
// recording: the Screenshot portal answers on the bus.
class WaylandPermissionProbe final : public PermissionProbe {
public:
    WaylandPermissionProbe(std::shared_ptr<PermissionProbe> accessibilityBus,
                           std::shared_ptr<PortalGlobalShortcuts> shortcuts, std::shared_ptr<PortalSyntheticKeys> keys,
                           QDBusConnection bus = QDBusConnection::sessionBus(),
                           std::chrono::milliseconds deadline = std::chrono::milliseconds(500));

    std::optional<bool> accessibilityState() override;
    bool requestAccessibility() override;
    QString accessibilityRefusal() override;
    bool screenCaptureAuthorized() override;
    // The portal asks the user itself on the first screenshot; this only checks.
    bool requestScreenCapture() override;

private:
    // What the desktop answered the paste session, as accessibilityRefusal names it.
    QString refusalNow() const;

    std::shared_ptr<PermissionProbe> m_accessibilityBus;
    std::shared_ptr<PortalGlobalShortcuts> m_shortcuts;
    std::shared_ptr<PortalSyntheticKeys> m_keys;
    QDBusConnection m_bus;
    std::chrono::milliseconds m_deadline;
};
