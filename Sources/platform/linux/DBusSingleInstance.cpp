/*
 * Lets ownership of a session bus name decide which copy of the program is the running one, and
 * carries a later copy's request to it. When the name is taken, claim remembers it and handOver
 * calls the object the owner exported. On the owner's side both slots build a ReopenRequest and
 * pass it to deliver, which runs the handler or parks the call until setReopenHandler brings one.
 * An empty command in a request marks a plain reopen.
 */
#include "platform/linux/DBusSingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>

namespace {

// org.freedesktop.DBus.RequestName flags and answers.
constexpr uint doNotQueue = 0x4;
// Both answers mean this connection holds the name; 4 says it already did before the call.
constexpr uint primaryOwner = 1;
constexpr uint alreadyOwner = 4;

QDBusMessage busCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), method);
    // Each QVariant's type decides its D-Bus type, so the RequestName flags must stay uint; an int
    // would not match the method's signature.
    message.setArguments(arguments);
    return message;
}

} // namespace

DBusSingleInstance::DBusSingleInstance(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

DBusSingleInstance::~DBusSingleInstance()
{
    if (m_exported)
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
}

// A missing connection or a failed call gives unavailable, not taken, so the caller can tell a
// silent bus from another running copy. Claiming a name already owned succeeds without asking the
// bus.
SingleInstance::Claim DBusSingleInstance::claim(const QString& bundleIdentifier)
{
    if (!m_bus.isConnected())
        return {Claim::Kind::unavailable, 0, m_bus.lastError().message()};
    if (m_owned == bundleIdentifier)
        return {Claim::Kind::owned, 0, {}};

    // The object stands before the name is ours, so a copy that finds the name never
    // calls into nothing.
    if (!m_exported)
        m_exported = m_bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAllSlots);

    const QDBusMessage reply =
        m_bus.call(busCall(QStringLiteral("RequestName"), {bundleIdentifier, doNotQueue}), QDBus::Block, busDeadlineMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {Claim::Kind::unavailable, 0, reply.errorName()};
    const uint answer = reply.arguments().constFirst().toUInt();
    if (answer == primaryOwner || answer == alreadyOwner) {
        m_owned = bundleIdentifier;
        return {Claim::Kind::owned, 0, {}};
    }

    // The name belongs to another connection, so the object is withdrawn. Clearing the flag lets a
    // later claim export it again and keeps the destructor from unregistering it twice.
    if (m_exported) {
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
        m_exported = false;
    }
    m_target = bundleIdentifier;
    const QDBusMessage pid = m_bus.call(busCall(QStringLiteral("GetConnectionUnixProcessID"), {bundleIdentifier}),
                                        QDBus::Block, busDeadlineMs);
    // Stays 0 when the bus cannot name the process, for example because the owner has just left;
    // the claim still counts as taken.
    qint64 existing = 0;
    if (pid.type() == QDBusMessage::ReplyMessage && !pid.arguments().isEmpty())
        existing = pid.arguments().constFirst().toLongLong();
    return {Claim::Kind::taken, existing, {}};
}

bool DBusSingleInstance::handOver(const ReopenRequest& request, std::chrono::milliseconds deadline)
{
    const QString target = m_target.isEmpty() ? request.bundleIdentifier : m_target;
    QDBusMessage call = QDBusMessage::createMethodCall(target, QString::fromLatin1(objectPath),
                                                       QString::fromLatin1(interfaceName),
                                                       request.command.isEmpty() ? QStringLiteral("reopen")
                                                                                 : QStringLiteral("command"));
    // Order and types must fit the parameters of the slot called. The process ids are cast to int
    // because a qint64 would travel as a 64-bit number and not match reopen.
    if (request.command.isEmpty())
        call.setArguments({request.bundleIdentifier, int(request.sourcePID), int(request.existingPID), request.urls});
    else
        call.setArguments({request.bundleIdentifier, request.command});
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, int(deadline.count()));
    // A timeout and a refusal both arrive as an error message, so both give false.
    return reply.type() == QDBusMessage::ReplyMessage;
}

void DBusSingleInstance::setReopenHandler(std::function<void(const ReopenRequest&)> handler)
{
    m_handler = std::move(handler);
    if (!m_handler)
        return;
    // The list is emptied before the handler runs, so a nested call cannot deliver the same items
    // again. These messages were marked as delayed, so Qt sends no answer for them and the reply
    // must be sent by hand.
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    for (const Waiting& item : waiting) {
        m_handler(item.request);
        m_bus.send(item.message.createReply());
    }
}

void DBusSingleInstance::reopen(const QString& bundleIdentifier, int sourcePID, int existingPID,
                                const QStringList& urls, const QDBusMessage& message)
{
    deliver({bundleIdentifier, sourcePID, existingPID, urls, {}}, message);
}

void DBusSingleInstance::command(const QString& bundleIdentifier, const QString& name, const QDBusMessage& message)
{
    // Only the commands a custom shortcut may send; anything else is refused unheard.
    if (name != QLatin1String("toggleDictation") && name != QLatin1String("cancelDictation")) {
        m_bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown command")));
        // Keeps Qt from adding its automatic empty reply when the slot returns, since the error
        // has already been sent.
        message.setDelayedReply(true);
        return;
    }
    // A command call carries no process id, so the bus is asked who is behind the caller's
    // connection; 0 means it could not tell.
    qint64 sender = 0;
    const QDBusMessage pid = m_bus.call(busCall(QStringLiteral("GetConnectionUnixProcessID"), {message.service()}),
                                        QDBus::Block, busDeadlineMs);
    if (pid.type() == QDBusMessage::ReplyMessage && !pid.arguments().isEmpty())
        sender = pid.arguments().constFirst().toLongLong();
    deliver({bundleIdentifier, sender, 0, {}, name}, message);
}

void DBusSingleInstance::deliver(const ReopenRequest& request, const QDBusMessage& message)
{
    if (!m_handler) {
        // Still starting: the caller's deadline allows for that.
        message.setDelayedReply(true);
        m_waiting.append({request, message});
        return;
    }
    // No reply is sent here: the message is not marked as delayed, so Qt answers by itself when
    // the slot returns, after the handler has run.
    m_handler(request);
}
