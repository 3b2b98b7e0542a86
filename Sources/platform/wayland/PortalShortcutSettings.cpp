#include "platform/wayland/PortalShortcutSettings.h"

#include "platform/wayland/PortalGlobalShortcuts.h"
#include "platform/wayland/PortalRegistry.h"
#include "platform/wayland/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace {

// The portal version that has ConfigureShortcuts.
constexpr uint configurableVersion = 2;

QDBusMessage portalCall(const QString& interface, const QString& method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::service),
                                          QString::fromLatin1(PortalRequest::path), interface, method);
}

} // namespace

PortalShortcutSettings::PortalShortcutSettings(std::shared_ptr<SettingsOpener> fallback,
                                               std::weak_ptr<PortalGlobalShortcuts> shortcuts,
                                               std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent), m_fallback(std::move(fallback)), m_shortcuts(std::move(shortcuts)), m_deadline(deadline)
{
}

bool PortalShortcutSettings::open(SystemPermission permission)
{
    return m_fallback && m_fallback->open(permission);
}

void PortalShortcutSettings::openShortcuts(std::function<void(bool opened)> done)
{
    const std::shared_ptr<PortalGlobalShortcuts> shortcuts = m_shortcuts.lock();
    const QString session = shortcuts ? shortcuts->boundSession() : QString();
    // The desktop's page is for a session of ours: without one there is nothing to show.
    if (session.isEmpty()) {
        fallBack(done);
        return;
    }
    const QDBusConnection bus = shortcuts->bus();
    // The session's connection registered long ago; this only keeps the order if it did not.
    PortalRegistry::whenReady(bus, this, [this, bus, session, done = std::move(done)] { readVersion(bus, session, done); });
}

void PortalShortcutSettings::readVersion(QDBusConnection bus, QString session, std::function<void(bool)> done)
{
    QDBusMessage get = portalCall(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(PortalGlobalShortcuts::interfaceName) << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, int(m_deadline.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, bus, session, done = std::move(done)](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // Version 1, an older front end without the property, or none answering.
                if (reply.isError() || reply.value().variant().toUInt() < configurableVersion) {
                    fallBack(done);
                    return;
                }
                configure(bus, session, done);
            });
}

void PortalShortcutSettings::configure(QDBusConnection bus, QString session, std::function<void(bool)> done)
{
    // A plain call, no Request: the desktop shows its page and answers at once. No parent
    // window: the desktop places its own.
    QDBusMessage call = portalCall(QString::fromLatin1(PortalGlobalShortcuts::interfaceName), QStringLiteral("ConfigureShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(session)) << QString() << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(m_deadline.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done = std::move(done)](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        if (reply->isError()) {
            fallBack(done);
            return;
        }
        done(true);
    });
}

void PortalShortcutSettings::fallBack(const std::function<void(bool)>& done)
{
    if (!m_fallback) {
        done(false);
        return;
    }
    m_fallback->openShortcuts(done);
}
