#include "platform/wayland/PortalEscapeMonitor.h"

namespace {

QList<PortalGlobalShortcuts::Definition> escapeDefinition()
{
    return {{QString::fromLatin1(PortalEscapeMonitor::shortcutId), QStringLiteral("Cancel the recording"),
             QStringLiteral("ESCAPE")}};
}

} // namespace

PortalEscapeMonitor::PortalEscapeMonitor(QDBusConnection bus, std::chrono::milliseconds deadline, QString sessionToken,
                                         QObject* parent)
    : QObject(parent)
    , m_session(std::move(bus), std::move(sessionToken), escapeDefinition(), deadline)
{
    connect(&m_session, &PortalGlobalShortcuts::activated, this, [this](const QString& id) {
        if (m_active && id == QLatin1String(shortcutId) && m_handler)
            m_handler();
    });
    // The user's no (the dialog's response 1) holds for this start; any other outcome leaves
    // the next recording's new session without Escape unless it binds again.
    connect(&m_session, &PortalGlobalShortcuts::stateChanged, this, [this](PortalGlobalShortcuts::State state) {
        if (state == PortalGlobalShortcuts::State::refused)
            m_session.setMayBind(false);
    });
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
    if (active)
        m_session.start();
    else
        m_session.close();
}
