#include "platform/linux/LogindSystemLifecycle.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

} // namespace

LogindSystemLifecycle::LogindSystemLifecycle(QDBusConnection bus, qint64 pid)
    : m_bus(std::move(bus))
    , m_pid(pid > 0 ? pid : QCoreApplication::applicationPid())
{
}

void LogindSystemLifecycle::start(std::function<void(Event)> onEvent, std::function<void(const QString&)> onUnavailable)
{
    m_onEvent = std::move(onEvent);
    m_onUnavailable = std::move(onUnavailable);
    if (!m_bus.isConnected()) {
        unavailable(QStringLiteral("noSystemBus"));
        return;
    }
    m_bus.connect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));

    QDBusMessage lookup =
        QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("GetSessionByPID"));
    lookup.setArguments({QVariant::fromValue(uint(m_pid))});
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(lookup, sessionLookupDeadlineMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError()) {
            unavailable(reply.error().name());
            return;
        }
        m_bus.connect(service, reply.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    });
}

void LogindSystemLifecycle::prepareForSleep(bool sleeping)
{
    if (m_onEvent)
        m_onEvent(sleeping ? Event::willSleep : Event::didWake);
}

void LogindSystemLifecycle::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                     const QStringList&)
{
    if (interface != sessionInterface || !changed.contains(QStringLiteral("Active")))
        return;
    const bool active = changed.value(QStringLiteral("Active")).toBool();
    if (m_active == active)
        return;
    m_active = active;
    if (m_onEvent)
        m_onEvent(active ? Event::sessionDidBecomeActive : Event::sessionDidResignActive);
}

void LogindSystemLifecycle::unavailable(const QString& reason)
{
    if (auto report = std::exchange(m_onUnavailable, {}))
        report(reason);
}
