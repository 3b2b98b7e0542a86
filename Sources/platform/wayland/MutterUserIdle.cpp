#include "platform/wayland/MutterUserIdle.h"

#include <QDBusMessage>

MutterUserIdle::MutterUserIdle(QDBusConnection bus, std::chrono::milliseconds deadline)
    : m_bus(std::move(bus))
    , m_deadline(deadline)
{
}

double MutterUserIdle::seconds()
{
    if (!m_bus.isConnected())
        return 0;
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
        QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), QStringLiteral("org.gnome.Mutter.IdleMonitor"),
        QStringLiteral("GetIdletime"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, int(m_deadline.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || reply.arguments().at(0).metaType() != QMetaType::fromType<qulonglong>())
        return 0;
    return double(reply.arguments().at(0).toULongLong()) / 1000.0;
}
