#pragma once

#include "platform/input/EscapeMonitor.h"
#include "platform/wayland/PortalGlobalShortcuts.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>

// Escape on Wayland, where no client hears another's keys: while active, a shortcut
// session holds Escape through the GlobalShortcuts portal, so the desktop hands the press
// to us instead of the focused application; the session is closed again when inactive,
// giving the key back. A session holds only the shortcuts bound in it, so each recording's
// session binds Escape when the desktop does not list it (Plasma 5.27 keeps it for the
// program's stable token and is asked once). Once the user refused the binding, later
// recordings of this start only take what the desktop holds, without asking again; a
// binding that failed, timed out or ended with the recording is asked for at the next.
// `bus` must not be the connection of the program's other shortcut session: one
// connection holds one session per token. Where the portal is missing or the binding is
// refused, Escape is simply not heard (the HUD's own cancel stays).
class PortalEscapeMonitor final : public QObject, public EscapeMonitor {
    Q_OBJECT
public:
    static constexpr const char* shortcutId = "cancel";

    explicit PortalEscapeMonitor(QDBusConnection bus, std::chrono::milliseconds deadline = std::chrono::seconds(60),
                                 QString sessionToken = QString::fromLatin1(PortalGlobalShortcuts::componentToken),
                                 QObject* parent = nullptr);
    ~PortalEscapeMonitor() override;

    void setHandler(std::function<void()> onEscape) override { m_handler = std::move(onEscape); }
    void setActive(bool active) override;
    bool isActive() const override { return m_active; }
    bool takesTheKey() const override { return true; }

    // The session's state while active; idle otherwise.
    PortalGlobalShortcuts::State state() const { return m_session.state(); }

private:
    std::function<void()> m_handler;
    bool m_active = false;
    PortalGlobalShortcuts m_session;
};
