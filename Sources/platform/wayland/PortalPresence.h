#pragma once

#include "platform/wayland/PortalGlobalShortcuts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class PortalSyntheticKeys;
class QDBusServiceWatcher;
class QTimer;

// Follows the desktop portal across restarts. A restarted front end
// (org.freedesktop.portal.Desktop) or desktop backend (org.freedesktop.impl.portal.desktop.*,
// whichever the session uses) takes every session with it, and nothing tells the sessions'
// owner but the bus: the name's owner changes (with a Closed or without). Then the
// shortcut and remote-desktop sessions are made again at once (the bus starts a portal
// that is not running), and again when a portal name has an owner once more. A backend
// keeps the sessions of a front end that died (Plasma 5.27 does): their paths carry a
// stable token, so a new session under it would be refused; those are closed at the
// backends first. A portal that is still away when the sessions are made again fails them
// with no name change to come: they are made again on a schedule while they stay lost
// (retryDelays, the last repeated). A Closed while every name keeps its owner is the
// desktop's own stop, not a loss: nothing is made again for it. Lives on the main thread;
// every call goes out without blocking.
class PortalPresence final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* frontEnd = "org.freedesktop.portal.Desktop";
    static constexpr const char* backends = "org.freedesktop.impl.portal.desktop*";

    // `bus` carries the remote-desktop session; `registered` are the connections the
    // portals were told the app id on, told again by a new front end; `stableSessions` the
    // session paths made under a stable token (PortalRequest::handlePath).
    PortalPresence(QDBusConnection bus, std::shared_ptr<PortalGlobalShortcuts> shortcuts,
                   std::shared_ptr<PortalSyntheticKeys> keys, QList<QDBusConnection> registered,
                   QStringList stableSessions = {}, QObject* parent = nullptr);
    ~PortalPresence() override;

    // How long after a session's Closed a portal name's change still makes it a loss.
    static constexpr std::chrono::milliseconds closedGrace = PortalGlobalShortcuts::closedGrace;

    static QList<std::chrono::milliseconds> defaultRetryDelays();
    // Not empty; a schedule under way keeps its current wait.
    void setRetryDelays(QList<std::chrono::milliseconds> delays);

signals:
    // A portal name lost its owner (or changed it).
    void lost(const QString& name);
    // A portal name has an owner again.
    void returned(const QString& name);

private slots:
    void onSessionClosed(const QDBusMessage& message);

private:
    void onOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void closeAtBackends(const QStringList& sessions);
    // A session lost with the portal and neither back nor answered by the desktop since.
    bool shortcutsLost() const;
    bool keysLost() const;
    void recoverKeys();
    // A session was just lost or made again: the schedule starts over.
    void scheduleRetry();
    void retry();

    QDBusConnection m_bus;
    std::shared_ptr<PortalGlobalShortcuts> m_shortcuts;
    std::shared_ptr<PortalSyntheticKeys> m_keys;
    QList<QDBusConnection> m_registered;
    QStringList m_stableSessions;
    // The desktop backends on the bus.
    QSet<QString> m_backends;
    QDBusServiceWatcher* m_watcher = nullptr;
    QList<std::chrono::milliseconds> m_retryDelays;
    qsizetype m_retries = 0;
    // Portal names that changed owner: tells a session the desktop ended from one lost.
    quint64 m_ownerChanges = 0;
    QTimer* m_retryTimer = nullptr;
};
