#include "platform/wayland/WaylandPermissionProbe.h"

#include "platform/wayland/PortalGlobalShortcuts.h"
#include "platform/wayland/PortalRegistry.h"
#include "platform/wayland/PortalRequest.h"
#include "platform/wayland/PortalSyntheticKeys.h"

#include <QDBusMessage>

WaylandPermissionProbe::WaylandPermissionProbe(std::shared_ptr<PermissionProbe> accessibilityBus,
                                               std::shared_ptr<PortalGlobalShortcuts> shortcuts,
                                               std::shared_ptr<PortalSyntheticKeys> keys, QDBusConnection bus,
                                               std::chrono::milliseconds deadline)
    : m_accessibilityBus(std::move(accessibilityBus)), m_shortcuts(std::move(shortcuts)), m_keys(std::move(keys)),
      m_bus(std::move(bus)), m_deadline(deadline)
{
}

bool WaylandPermissionProbe::desktopAgrees() const
{
    const PortalSyntheticKeys::State keys = m_keys ? m_keys->state() : PortalSyntheticKeys::State::failed;
    return keys != PortalSyntheticKeys::State::refused && keys != PortalSyntheticKeys::State::cancelled
           && keys != PortalSyntheticKeys::State::appIdRequired && keys != PortalSyntheticKeys::State::unavailable;
}

std::optional<bool> WaylandPermissionProbe::accessibilityState()
{
    if (!desktopAgrees() || !m_accessibilityBus)
        return false;
    return m_accessibilityBus->accessibilityState();
}

QString WaylandPermissionProbe::accessibilityRefusal()
{
    // Not the desktop's answer: the paste comes back with the portal.
    if (desktopAgrees())
        return m_keys && m_keys->lostWithPortal() ? QStringLiteral("portalGone") : QString();
    return m_keys && m_keys->state() == PortalSyntheticKeys::State::unavailable ? QStringLiteral("remoteDesktopMissing")
                                                                               : QStringLiteral("remoteDesktopRefused");
}

bool WaylandPermissionProbe::requestAccessibility()
{
    // A refused paste session is asked for again: its dialog is the desktop's prompt.
    if (m_keys && !desktopAgrees())
        m_keys->ensureSession(std::chrono::milliseconds(0));
    if (m_shortcuts && m_shortcuts->state() != PortalGlobalShortcuts::State::unavailable)
        QMetaObject::invokeMethod(m_shortcuts.get(), [shortcuts = m_shortcuts] { shortcuts->start(); });
    return m_accessibilityBus && m_accessibilityBus->requestAccessibility() && desktopAgrees();
}

bool WaylandPermissionProbe::screenCaptureAuthorized()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::service),
                                                       QString::fromLatin1(PortalRequest::path),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.portal.Screenshot") << QStringLiteral("version");
    // Even a property read would tie the connection to no app id before its Register.
    PortalRegistry::waitReady(m_bus, m_deadline);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, int(m_deadline.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool WaylandPermissionProbe::requestScreenCapture()
{
    return screenCaptureAuthorized();
}
