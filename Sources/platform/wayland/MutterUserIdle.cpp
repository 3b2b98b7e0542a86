#include "platform/wayland/MutterUserIdle.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

MutterUserIdle::MutterUserIdle(QDBusConnection bus, std::chrono::milliseconds deadline,
                               std::chrono::milliseconds staleAfter)
    : m_bus(std::move(bus))
    , m_deadline(deadline)
    , m_answers(std::make_shared<IdleAnswers>(deadline, staleAfter))
{
}

double MutterUserIdle::seconds()
{
    bool ask = false;
    const double answer = m_answers->current(&ask);
    if (!ask)
        return answer;
    if (!m_bus.isConnected()) {
        m_answers->answered(std::nullopt);
        return answer;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
        QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), QStringLiteral("org.gnome.Mutter.IdleMonitor"),
        QStringLiteral("GetIdletime"));
    // The watcher owns itself: the answer may come after this object is gone.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_deadline.count())));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, answers = m_answers] {
                         const QDBusMessage reply = watcher->reply();
                         watcher->deleteLater();
                         if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
                             || reply.arguments().at(0).metaType() != QMetaType::fromType<qulonglong>()) {
                             answers->answered(std::nullopt);
                             return;
                         }
                         answers->answered(double(reply.arguments().at(0).toULongLong()) / 1000.0);
                     });
    return answer;
}

bool MutterUserIdle::asking() const
{
    return m_answers->asking();
}
