/*
 * Passes both the question and the request on to the shared probe; without a probe, permission
 * counts as not granted and requesting does nothing.
 */
#include "platform/wayland/PortalScreenCapturePermission.h"

#include "platform/PermissionProbe.h"

PortalScreenCapturePermission::PortalScreenCapturePermission(std::shared_ptr<PermissionProbe> probe)
    : m_probe(std::move(probe))
{
}

bool PortalScreenCapturePermission::isGranted() const
{
    return m_probe && m_probe->screenCaptureAuthorized();
}

void PortalScreenCapturePermission::request()
{
    if (m_probe)
        m_probe->requestScreenCapture();
}
