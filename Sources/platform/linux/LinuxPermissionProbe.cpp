#include "platform/linux/LinuxPermissionProbe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Whether the display opens (and offers XTEST when asked).
bool xDisplayOpens(const QByteArray& name, bool requireXTest)
{
    Display* display = XOpenDisplay(name.constData());
    if (!display)
        return false;
    bool ok = true;
    if (requireXTest) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        ok = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) == True;
    }
    XCloseDisplay(display);
    return ok;
}

} // namespace

// Xlib's macros collide with Qt names.
#undef Bool
#undef Status
#undef None
#undef True
#undef False

#include <atomic>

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
    // QtDBus would wait 25 s for a silent owner; the check runs on the main thread.
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(m_endpoints.deadline.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

bool LinuxPermissionProbe::displayOpens(bool requireXTest) const
{
    const QByteArray name = m_endpoints.display ? m_endpoints.display->toLocal8Bit() : qgetenv("DISPLAY");
    if (name.isEmpty())
        return false;
    return xDisplayOpens(name, requireXTest);
}

bool LinuxPermissionProbe::accessibilityTrusted()
{
    return readBusEnabled().value_or(false) && displayOpens(true);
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
