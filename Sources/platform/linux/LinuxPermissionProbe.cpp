#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/x11/XcbConnection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <cstdlib>

namespace {

const QString a11yService = QStringLiteral("org.a11y.Bus");
const QString a11yPath = QStringLiteral("/org/a11y/bus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString enabledProperty = QStringLiteral("IsEnabled");

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("orvane-permission-probe-%1").arg(++counter);
}

} // namespace

LinuxPermissionProbe::LinuxPermissionProbe()
    : LinuxPermissionProbe(Endpoints{})
{
}

LinuxPermissionProbe::LinuxPermissionProbe(Endpoints endpoints)
    : m_endpoints(std::move(endpoints))
{
    if (m_endpoints.busAddress)
        m_connectionName = nextConnectionName();
}

LinuxPermissionProbe::~LinuxPermissionProbe()
{
    if (m_display)
        xcb_disconnect(m_display);
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusConnection LinuxPermissionProbe::bus() const
{
    return m_endpoints.busAddress ? QDBusConnection::connectToBus(*m_endpoints.busAddress, m_connectionName)
                                  : QDBusConnection::sessionBus();
}

std::optional<bool> LinuxPermissionProbe::readBusEnabled()
{
    QDBusConnection bus = this->bus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(a11yService, a11yPath, propertiesInterface, QStringLiteral("Get"));
    call << statusInterface << enabledProperty;
    // QtDBus would wait 25 s for a silent owner.
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(m_endpoints.deadline.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

bool LinuxPermissionProbe::displayOpens(bool requireXTest)
{
    // One connection kept open: the check runs before every paste, and opening the display
    // each time costs more than the paste's own reads. A round trip tells it is still there.
    std::lock_guard locker(m_displayMutex);
    if (m_display) {
        std::free(xcb_get_input_focus_reply(m_display, xcb_get_input_focus(m_display), nullptr));
        if (xcb_connection_has_error(m_display)) {
            xcb_disconnect(m_display);
            m_display = nullptr;
        }
    }
    if (!m_display) {
        const QByteArray name = m_endpoints.display ? m_endpoints.display->toLocal8Bit() : qgetenv("DISPLAY");
        if (name.isEmpty())
            return false;
        xcb_connection_t* connection = XcbConnection::connect(name);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return false;
        }
        m_display = connection;
    }
    if (!requireXTest)
        return true;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_display, &xcb_test_id);
    return extension && extension->present;
}

std::optional<bool> LinuxPermissionProbe::accessibilityState()
{
    const std::optional<bool> enabled = readBusEnabled();
    if (!enabled)
        return std::nullopt;
    return *enabled && (!m_endpoints.needsX11Input || displayOpens(true));
}

bool LinuxPermissionProbe::requestAccessibility()
{
    QDBusConnection bus = this->bus();
    if (bus.isConnected()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(a11yService, a11yPath, propertiesInterface, QStringLiteral("Set"));
        call << statusInterface << enabledProperty << QVariant::fromValue(QDBusVariant(true));
        bus.call(call, QDBus::Block, int(m_endpoints.deadline.count()));
    }
    return accessibilityTrusted();
}

bool LinuxPermissionProbe::screenCaptureAuthorized()
{
    return displayOpens(false);
}

bool LinuxPermissionProbe::requestScreenCapture()
{
    return displayOpens(false);
}
