#include "platform/linux/PortalMotionPreference.h"

#include "platform/wayland/PortalRegistry.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <QTimer>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString group = QStringLiteral("org.gnome.desktop.interface");
const QString key = QStringLiteral("enable-animations");

// The portal wraps the value in one or two variants.
QVariant unwrap(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

PortalMotionPreference::PortalMotionPreference(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Any sender: the portal's unique name may change when it restarts.
    m_bus.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QDBusMessage)));
    // The portal takes an app id only before a connection's first call.
    PortalRegistry::whenReady(m_bus, this, [this] { askPortal(); });
}

void PortalMotionPreference::askPortal()
{
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << group << key;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 500), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QVariant value = unwrap(reply.arguments().first());
            if (value.userType() == QMetaType::Bool) {
                apply(value.toBool());
                settle();
                return;
            }
        }
        // A portal that timed out is as good as none.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
            settle();
        else
            askGSettings();
    });
}

void PortalMotionPreference::askGSettings()
{
    auto* process = new QProcess(this);
    auto* deadline = new QTimer(process);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, process, [this, process] {
        process->kill();
        settle();
    });
    connect(process, &QProcess::finished, this, [this, process, deadline] {
        deadline->stop();
        const QString answer = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
        if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0
            && (answer == QLatin1String("true") || answer == QLatin1String("false")))
            apply(answer == QLatin1String("true"));
        process->deleteLater();
        settle();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            process->deleteLater();
            settle();
        }
    });
    deadline->start(1000);
    process->start(QStringLiteral("gsettings"), {QStringLiteral("get"), group, key});
}

void PortalMotionPreference::onSettingChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3 || arguments[0].toString() != group || arguments[1].toString() != key)
        return;
    const QVariant unwrapped = unwrap(arguments[2]);
    if (unwrapped.userType() == QMetaType::Bool)
        apply(unwrapped.toBool());
}

void PortalMotionPreference::apply(bool enableAnimations)
{
    const bool reduce = !enableAnimations;
    if (reduce == m_reduce)
        return;
    m_reduce = reduce;
    if (m_handler)
        m_handler(reduce);
}

void PortalMotionPreference::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    emit settled();
}
