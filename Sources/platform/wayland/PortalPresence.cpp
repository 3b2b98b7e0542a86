#include "platform/wayland/PortalPresence.h"

#include "platform/wayland/PortalGlobalShortcuts.h"
#include "platform/wayland/PortalRegistry.h"
#include "platform/wayland/PortalSyntheticKeys.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int callDeadlineMs = 5000;

bool isBackend(const QString& name)
{
    return name.startsWith(QLatin1String("org.freedesktop.impl.portal.desktop."));
}

} // namespace

PortalPresence::PortalPresence(QDBusConnection bus, std::shared_ptr<PortalGlobalShortcuts> shortcuts,
                               std::shared_ptr<PortalSyntheticKeys> keys, QList<QDBusConnection> registered,
                               QStringList stableSessions, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_shortcuts(std::move(shortcuts)), m_keys(std::move(keys)),
      m_registered(std::move(registered)), m_stableSessions(std::move(stableSessions)),
      m_retryDelays(defaultRetryDelays())
{
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &PortalPresence::retry);
    // The shortcut session also hears its own Closed.
    if (m_shortcuts) {
        connect(m_shortcuts.get(), &PortalGlobalShortcuts::stateChanged, this, [this](PortalGlobalShortcuts::State state) {
            if (state == PortalGlobalShortcuts::State::lost)
                scheduleRetry();
            else if (!shortcutsLost() && !keysLost())
                m_retryTimer->stop();
        });
    }
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_bus);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    m_watcher->setWatchedServices({QString::fromLatin1(frontEnd), QString::fromLatin1(backends)});
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &PortalPresence::onOwnerChanged);
    // Any session of this connection: the remote-desktop session's path is known only later.
    m_bus.connect(QString::fromLatin1(frontEnd), QString(), QStringLiteral("org.freedesktop.portal.Session"),
                  QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    // The backends already running; later ones come through the watcher.
    auto* names = new QDBusPendingCallWatcher(
        m_bus.asyncCall(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")),
                        callDeadlineMs),
        this);
    connect(names, &QDBusPendingCallWatcher::finished, this, [this, names] {
        names->deleteLater();
        const QDBusPendingReply<QStringList> reply = *names;
        if (reply.isError())
            return;
        for (const QString& name : reply.value()) {
            if (isBackend(name))
                m_backends.insert(name);
        }
    });
}

PortalPresence::~PortalPresence()
{
    m_bus.disconnect(QString::fromLatin1(frontEnd), QString(), QStringLiteral("org.freedesktop.portal.Session"),
                     QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
}

QList<std::chrono::milliseconds> PortalPresence::defaultRetryDelays()
{
    using namespace std::chrono_literals;
    return {2s, 5s, 10s, 30s};
}

void PortalPresence::setRetryDelays(QList<std::chrono::milliseconds> delays)
{
    if (!delays.isEmpty())
        m_retryDelays = std::move(delays);
}

bool PortalPresence::shortcutsLost() const
{
    return m_shortcuts && m_shortcuts->state() == PortalGlobalShortcuts::State::lost;
}

bool PortalPresence::keysLost() const
{
    // A refusal is the desktop's answer, asked again by the next paste.
    return m_keys && m_keys->lostWithPortal();
}

void PortalPresence::recoverKeys()
{
    // One being made again goes on; one that failed while the portal was away starts now.
    if (m_keys && m_keys->life().phase() == PortalSessionLife::Phase::lostWithPortal)
        m_keys->ensureSession(std::chrono::milliseconds(0));
}

void PortalPresence::scheduleRetry()
{
    m_retries = 0;
    if (shortcutsLost() || keysLost())
        m_retryTimer->start(m_retryDelays.first());
    else
        m_retryTimer->stop();
}

void PortalPresence::retry()
{
    if (!shortcutsLost() && !keysLost()) {
        m_retries = 0;
        return;
    }
    // Each makes a session only when none is being made.
    if (m_shortcuts)
        m_shortcuts->portalReturned();
    recoverKeys();
    m_retries = std::min(m_retries + 1, m_retryDelays.size() - 1);
    m_retryTimer->start(m_retryDelays.at(m_retries));
}

void PortalPresence::onOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner)
{
    const bool isFrontEnd = name == QLatin1String(frontEnd);
    if (!isFrontEnd) {
        if (newOwner.isEmpty())
            m_backends.remove(name);
        else
            m_backends.insert(name);
    }
    ++m_ownerChanges;
    // A new front end knows nothing of the app id the old one was told; and what a call
    // found while none ran (no Registry) says nothing of the next one.
    if (isFrontEnd) {
        for (const QDBusConnection& connection : std::as_const(m_registered))
            PortalRegistry::forget(connection);
        if (m_keys)
            m_keys->frontEndChanged();
        if (m_shortcuts)
            m_shortcuts->frontEndChanged();
    }
    if (!oldOwner.isEmpty()) {
        if (isFrontEnd) {
            QStringList sessions = m_stableSessions;
            if (m_keys && !m_keys->sessionPath().isEmpty())
                sessions.append(m_keys->sessionPath());
            closeAtBackends(sessions);
        }
        if (m_shortcuts)
            m_shortcuts->portalLost(isFrontEnd);
        if (m_keys)
            m_keys->sessionLost();
        emit lost(name);
    }
    if (!newOwner.isEmpty()) {
        if (m_shortcuts)
            m_shortcuts->portalReturned();
        // A refused one waits for the next paste, which asks again.
        recoverKeys();
        emit returned(name);
    }
    scheduleRetry();
}

void PortalPresence::closeAtBackends(const QStringList& sessions)
{
    for (const QString& backend : std::as_const(m_backends)) {
        for (const QString& session : sessions) {
            m_bus.call(QDBusMessage::createMethodCall(backend, session, QStringLiteral("org.freedesktop.impl.portal.Session"),
                                                      QStringLiteral("Close")),
                       QDBus::NoBlock);
        }
    }
}

void PortalPresence::onSessionClosed(const QDBusMessage& message)
{
    const QString session = message.path();
    if (!m_keys || session.isEmpty() || session != m_keys->sessionPath())
        return;
    // A portal that dies takes its names with it, told on the bus around the Closed. With
    // every name still owned a moment later, the desktop ended the session (its indicator's
    // stop): that stands until the next paste.
    const quint64 changesBefore = m_ownerChanges;
    QTimer::singleShot(closedGrace, this, [this, session, changesBefore] {
        if (m_ownerChanges == changesBefore)
            m_keys->sessionEndedByDesktop(session);
    });
}
