#include "platform/wayland/PortalEscapeMonitor.h"

PortalEscapeMonitor::PortalEscapeMonitor(QDBusConnection bus, std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_deadline(deadline)
{
}

PortalEscapeMonitor::~PortalEscapeMonitor()
{
    setActive(false);
}

void PortalEscapeMonitor::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        if (m_session)
            retire(m_session);
        m_session.clear();
        return;
    }
    const QList<PortalGlobalShortcuts::Definition> definitions {
        {QString::fromLatin1(shortcutId), QStringLiteral("Cancel the recording"), QStringLiteral("ESCAPE")}};
    m_session = new PortalGlobalShortcuts(m_bus, definitions, m_deadline, this);
    connect(m_session, &PortalGlobalShortcuts::activated, this, [this](const QString& id) {
        if (m_active && id == QLatin1String(shortcutId) && m_handler)
            m_handler();
    });
    m_session->start();
}

PortalGlobalShortcuts::State PortalEscapeMonitor::state() const
{
    return m_session ? m_session->state() : PortalGlobalShortcuts::State::idle;
}

void PortalEscapeMonitor::retire(PortalGlobalShortcuts* session)
{
    session->disconnect(this);
    // Deleted later: this may run inside the session's own Activated.
    const auto end = [session] {
        session->close();
        session->deleteLater();
    };
    if (session->state() != PortalGlobalShortcuts::State::binding) {
        end();
        return;
    }
    // A session still being created would hold Escape once it is: it is closed as soon
    // as its binding ends, whichever way.
    connect(session, &PortalGlobalShortcuts::stateChanged, session, [end](PortalGlobalShortcuts::State state) {
        if (state != PortalGlobalShortcuts::State::binding)
            end();
    });
}
