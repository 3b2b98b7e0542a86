#pragma once

#include "platform/wayland/PortalRequest.h"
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

// One session of the GlobalShortcuts portal: created, its shortcuts bound (the desktop
// may let the user pick the keys), then Activated/Deactivated reported per shortcut id.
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
    };
    Q_ENUM(State)

    struct Definition {
        QString id;
        QString description;
        // An XDG shortcut text ("CTRL+ALT+D"); the desktop may choose another.
        QString preferredTrigger;
    };

    PortalGlobalShortcuts(QDBusConnection bus, QList<Definition> definitions,
                          std::chrono::milliseconds deadline = std::chrono::seconds(60), QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Creates the session and binds; again after a failure asks anew. Nothing when
    // binding or bound.
    void start();
    // Closes the session; its shortcuts stop.
    void close();

    // Callable from any thread.
    State state() const { return m_state.load(); }
    bool isActive(const QString& id) const;
    // The keys the desktop bound, by shortcut id ("trigger_description").
    QMap<QString, QString> triggers() const;

    static QString stateName(State state);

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

private:
    QList<PortalShortcut> shortcutList() const;
    void setState(State state);
    void fail(const PortalResponse& response, const char* step);
    void bind();
    void takeTriggers(const QList<PortalShortcut>& shortcuts);
    // The shortcut id of a signal of our session, or empty.
    QString ownShortcut(const QDBusMessage& message) const;
    void subscribe(bool on);

    QDBusConnection m_bus;
    QList<Definition> m_definitions;
    std::chrono::milliseconds m_deadline;
    std::atomic<State> m_state {State::idle};
    QString m_session;
    mutable std::mutex m_lock;
    QSet<QString> m_active;
    QMap<QString, QString> m_triggers;
    bool m_subscribed = false;
};
