#pragma once

#include "platform/EscapeMonitor.h"
#include "platform/wayland/PortalGlobalShortcuts.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include <chrono>

// Escape on Wayland, where no client hears another's keys: while active, a shortcut
// session of its own binds Escape through the GlobalShortcuts portal, so the desktop hands
// the press to us instead of the focused application; the session is closed again when
// inactive, giving the key back. Where the portal is missing or the binding is refused,
// Escape is simply not heard (the HUD's own cancel stays).
class PortalEscapeMonitor final : public QObject, public EscapeMonitor {
    Q_OBJECT
public:
    static constexpr const char* shortcutId = "cancel";

    explicit PortalEscapeMonitor(QDBusConnection bus, std::chrono::milliseconds deadline = std::chrono::seconds(60),
                                 QObject* parent = nullptr);
    ~PortalEscapeMonitor() override;

    void setHandler(std::function<void()> onEscape) override { m_handler = std::move(onEscape); }
    void setActive(bool active) override;
    bool isActive() const override { return m_active; }
    bool takesTheKey() const override { return true; }

    // The session's state while active; idle otherwise.
    PortalGlobalShortcuts::State state() const;

private:
    void retire(PortalGlobalShortcuts* session);

    QDBusConnection m_bus;
    std::chrono::milliseconds m_deadline;
    std::function<void()> m_handler;
    bool m_active = false;
    QPointer<PortalGlobalShortcuts> m_session;
};
