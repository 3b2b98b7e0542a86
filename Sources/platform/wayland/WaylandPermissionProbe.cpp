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

QString WaylandPermissionProbe::refusalNow() const
{
    if (!m_keys)
        return QStringLiteral("remoteDesktopMissing");
    // Read once: the life, not the state, keeps the last answer while it is asked again.
    const PortalSessionLife life = m_keys->life();
    using Phase = PortalSessionLife::Phase;
    using Refusal = PortalSessionLife::Refusal;
    if (life.isLostWithPortal())
        return QStringLiteral("portalGone");
    if (life.phase() == Phase::endedByDesktop)
        return QStringLiteral("remoteDesktopEnded");
    if (life.phase() != Phase::refused && !life.isMaking())
        return {};
    switch (life.refusal()) {
    case Refusal::byUser:
    case Refusal::cancelled: return QStringLiteral("remoteDesktopRefused");
    case Refusal::appIdUnknown: return QStringLiteral("appIdUnknown");
    case Refusal::missing: return QStringLiteral("remoteDesktopMissing");
    // A start that failed or went unanswered is no answer: the next paste asks again.
    case Refusal::none:
    case Refusal::failed:
    case Refusal::timedOut: break;
    }
    return {};
}

std::optional<bool> WaylandPermissionProbe::accessibilityState()
{
    // Ended from the desktop, the paste may ask again: nothing is refused.
    if (const QString refusal = refusalNow(); !refusal.isEmpty() && refusal != QLatin1String("remoteDesktopEnded"))
        return false;
    if (!m_accessibilityBus)
        return false;
    return m_accessibilityBus->accessibilityState();
}

QString WaylandPermissionProbe::accessibilityRefusal()
{
    return refusalNow();
}

bool WaylandPermissionProbe::requestAccessibility()
{
    // A refused paste session is asked for again: its dialog is the desktop's prompt.
    if (m_keys && !refusalNow().isEmpty())
        m_keys->ensureSession(std::chrono::milliseconds(0));
    if (m_shortcuts && m_shortcuts->state() != PortalGlobalShortcuts::State::unavailable)
        QMetaObject::invokeMethod(m_shortcuts.get(), [shortcuts = m_shortcuts] { shortcuts->start(); });
    return m_accessibilityBus && m_accessibilityBus->requestAccessibility() && accessibilityState().value_or(false);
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
