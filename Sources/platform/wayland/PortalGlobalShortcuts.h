#pragma once

#include "platform/wayland/PortalRequest.h"
#include "platform/wayland/PortalSessionLife.h"
#include "platform/wayland/PortalShortcut.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>

// One session of the GlobalShortcuts portal: created with its shortcuts, then the keys the
// desktop holds for them read back; BindShortcuts (where the desktop may let the user pick
// the keys, and Plasma opens its shortcut settings) only for shortcuts the desktop does not
// know yet. Activated/Deactivated are reported per shortcut id. The session token is
// stable: Plasma names its shortcut component after it, so every start, also after a new
// sign-in, meets the keys it had (and those the user picked) again. A session the desktop
// closes while its portal lives on stays ended until the next start.
// Lives on the thread that starts it, which needs an event loop.
class PortalGlobalShortcuts final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* interfaceName = "org.freedesktop.portal.GlobalShortcuts";

    enum class State {
        idle,
        binding,
        bound,
        // The desktop has no GlobalShortcuts portal (GNOME before 48).
        unavailable,
        refused,
        cancelled,
        timedOut,
        failed,
        // The desktop wants a registered app id (xdg-desktop-portal 1.21 and later), or
        // refused the one given.
        appIdRequired,
        // The desktop closed the session while its portal lived on.
        endedByDesktop,
        // The portal's front end or the desktop's backend went away with the session; a
        // new session is being made, and keys work again once it is bound.
        lost,
    };
    Q_ENUM(State)

    struct Definition {
        QString id;
        QString description;
        // An XDG shortcut text ("CTRL+ALT+D"); the desktop may choose another.
        QString preferredTrigger;
    };

    // The token every session of this program uses; one session per connection can hold it.
    static constexpr const char* componentToken = "Orvane";

    PortalGlobalShortcuts(QDBusConnection bus, QString sessionToken, QList<Definition> definitions,
                          std::chrono::milliseconds deadline = std::chrono::seconds(60), QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Creates the session and binds what the desktop lacks; again after a failure asks
    // anew. Nothing when binding or bound.
    void start();
    // Off: shortcuts the desktop does not know are left unbound instead of asking for them.
    void setMayBind(bool mayBind) { m_mayBind = mayBind; }
    // On: the first start removes the components earlier versions left, which would keep
    // the keys from this session.
    void setRemovesStaleComponents(bool on) { m_removesStale = on; }
    // Closes the session; its shortcuts stop.
    void close();
    // The session died with the portal (`frontEnd`: the front end itself, else the
    // desktop's backend or the session's Closed): the keys are lost, and a new session with
    // the same token is made at once (the bus starts a portal that is not running). Nothing
    // for a session nobody asked for.
    void portalLost(bool frontEnd);
    // A portal name has an owner again (or a retry while none changed): a lost session not
    // being made yet is made now.
    void portalReturned();
    // A new front end: an app id the old one refused may be taken now.
    void frontEndChanged();
    // How long a Closed waits for the portal's names to tell a loss from the desktop's stop.
    static constexpr std::chrono::milliseconds closedGrace {500};

    // Callable from any thread.
    State state() const { return m_state.load(); }
    bool isActive(const QString& id) const;
    // The keys the desktop bound, by shortcut id ("trigger_description").
    QMap<QString, QString> triggers() const;

    static QString stateName(State state);

    // The connection the session is on, and the bound session's object path (empty while
    // none is bound); in this object's thread. Calls on the session go on that connection.
    QDBusConnection bus() const { return m_bus; }
    QString boundSession() const { return m_state == State::bound ? m_session : QString(); }

signals:
    void stateChanged(PortalGlobalShortcuts::State state);
    // On receipt, in this object's thread.
    void activated(const QString& id);
    void deactivated(const QString& id);
    void triggersChanged();

private slots:
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);
    void onClosed(const QDBusMessage& message);

private:
    QList<PortalShortcut> shortcutList() const;
    // The state told for the session's life.
    void publish();
    void fail(const PortalResponse& response, const char* step);
    // Registers the connection's app id first, then creates the session.
    void makeSession(quint64 round);
    void createSession(quint64 round);
    void list(quint64 round);
    void bind(quint64 round);
    void finishBinding(const QList<PortalShortcut>& known);
    // An answer of an earlier round: its session is closed; true when the session is being
    // made again for the portal's loss.
    bool dropsStale(quint64 round, const QString& session, quint64 frontEnd);
    void dropSession();
    bool isOurs(const QString& id) const;
    void takeTriggers(const QList<PortalShortcut>& shortcuts);
    // The shortcut id of a signal of our session, or empty.
    QString ownShortcut(const QDBusMessage& message) const;
    void subscribe(bool on);

    QDBusConnection m_bus;
    QList<Definition> m_definitions;
    std::chrono::milliseconds m_deadline;
    std::atomic<State> m_state {State::idle};
    QString m_sessionToken;
    QString m_session;
    // Answers for an earlier round are dropped.
    PortalSessionLife m_life;
    bool m_mayBind = true;
    bool m_removesStale = false;
    mutable std::mutex m_lock;
    QSet<QString> m_active;
    QMap<QString, QString> m_triggers;
    QString m_subscribedSession;
    // The round whose step of making the session awaits its answer (0: none). Only one may: a second session with
    // the same token would be refused while the first exists.
    quint64 m_pendingRound = 0;
    // Counts front ends: a late answer from one that was replaced must not close the
    // session of the same name on its successor.
    quint64 m_frontEnd = 0;
};
