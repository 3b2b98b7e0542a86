/*
 * Plays the desktop portal on a test's bus: it owns the portal's service name and answers
 * shortcut, remote-desktop, screenshot and registry calls from scripted state. Messages enter
 * handleMessage(), which takes closes first, then asks the extension, then checks that the
 * interface is offered, and at last branches by method. Methods with a Request end in
 * answerRequest(), which returns the request's path and sends the outcome as a Response signal.
 * The script in m_answers decides the outcome and defaults to a grant. Open sessions are in
 * m_sessions, silently lost ones in m_deadSessions, and shortcuts in m_store under storeKey().
 */
#include "support/FakeDesktopPortal.h"

#include "platform/wayland/PortalShortcut.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace {

const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString remoteInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
// Not among the interfaces the constructor offers, so Register is an unknown method until this one
// is added.
const QString registryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");

// Turns a unique bus name into a path element, which may hold neither colon nor dot: ":1.42"
// becomes "1_42".
QString senderPart(const QString& sender)
{
    QString part = sender;
    if (part.startsWith(QLatin1Char(':')))
        part.remove(0, 1);
    return part.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// A missing argument gives an empty map. A map that QtDBus left undecoded has to be cast, as
// toMap() would lose its entries.
QVariantMap optionsAt(const QDBusMessage& message, int index)
{
    const QVariantList arguments = message.arguments();
    if (index >= arguments.size())
        return {};
    const QVariant value = arguments.at(index);
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Takes an object path or a plain string; a missing argument gives an empty path.
QString pathAt(const QDBusMessage& message, int index)
{
    const QVariantList arguments = message.arguments();
    if (index >= arguments.size())
        return {};
    const QVariant value = arguments.at(index);
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

// The random part of the name gives each portal its own connection, since connectToBus() hands out
// the existing one when a name is used twice.
FakeDesktopPortal::FakeDesktopPortal(const QString& busAddress)
    : m_connectionName(QStringLiteral("fake-portal-") + QUuid::createUuid().toString(QUuid::Id128)),
      m_interfaces {shortcutsInterface, remoteInterface, screenshotInterface}
{
    // PortalShortcut lists travel inside signals and replies, so their types must be known to
    // QtDBus before the first is sent.
    PortalShortcut::registerTypes();
    m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(busAddress, m_connectionName));
    // The steps stop at the first failure, and m_registered is true only if all succeeded. SubPath
    // brings in calls on request and session paths, which lie below desktopPath.
    m_registered = m_connection->isConnected()
                   && m_connection->registerService(QStringLiteral("org.freedesktop.portal.Desktop"))
                   && m_connection->registerVirtualObject(desktopPath, this, QDBusConnection::SubPath);
}

FakeDesktopPortal::~FakeDesktopPortal()
{
    // Unregistered first, so the bus no longer reaches this object. The held connection goes
    // before the disconnect by name, because a connection stays open while a copy of it exists.
    m_connection->unregisterObject(desktopPath, QDBusConnection::UnregisterTree);
    m_connection.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString FakeDesktopPortal::introspect(const QString&) const
{
    return {};
}

// Sender ":1.42" with handle_token "t1" gives ".../request/1_42/t1". A caller can work this out
// beforehand and listen for the Response before it calls.
QString FakeDesktopPortal::requestPath(const QDBusMessage& message, const QVariantMap& options) const
{
    return desktopPath + QStringLiteral("/request/") + senderPart(message.service()) + QLatin1Char('/')
           + options.value(QStringLiteral("handle_token")).toString();
}

// With empty options the result ends in the sender's part and a slash, the prefix of every session
// path of that sender; ConfigureShortcuts uses it to tell whose session it is.
QString FakeDesktopPortal::sessionPath(const QDBusMessage& message, const QVariantMap& options) const
{
    return desktopPath + QStringLiteral("/session/") + senderPart(message.service()) + QLatin1Char('/')
           + options.value(QStringLiteral("session_handle_token")).toString();
}

// A scripted callError is the only answer without a request path; the others reply with the path,
// and all but `never` send a Response after it.
void FakeDesktopPortal::answerRequest(const QDBusMessage& message, const QString& method, const QVariantMap& options,
                                      const QVariantMap& results)
{
    const Answer answer = m_answers.value(method, Answer::grant);
    if (answer == Answer::callError) {
        m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                    QStringLiteral("scripted failure")));
        return;
    }
    const QString handle = requestPath(message, options);
    // The reply precedes the Response, so the caller has the path before the outcome arrives.
    m_connection->send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
    if (answer == Answer::never)
        return;
    // The Response code is 0 for a grant, 1 for a refusal and 2 for what remains; the results go
    // along only with 0.
    const uint code = answer == Answer::grant ? 0 : answer == Answer::refuse ? 1 : 2;
    QDBusMessage response =
        QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << code << (answer == Answer::grant ? results : QVariantMap());
    sendAfter(response, m_responseDelays.value(method, std::chrono::milliseconds(0)));
}

void FakeDesktopPortal::sendAfter(const QDBusMessage& message, std::chrono::milliseconds delay)
{
    // Without a delay the message goes out at once and keeps its place among the others; a delayed
    // one may be overtaken.
    if (delay.count() <= 0) {
        m_connection->send(message);
        return;
    }
    // Messages are handled on the bus's own thread: the timer runs on the portal's.
    QMetaObject::invokeMethod(this, [this, message, delay] {
        // With this object as context the timer is dropped when the portal is destroyed. The
        // message is captured by value because it outlives the call.
        QTimer::singleShot(delay, this, [this, message] { m_connection->send(message); });
    }, Qt::QueuedConnection);
}

void FakeDesktopPortal::emitShortcutSignal(const QString& member, const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(desktopPath, shortcutsInterface, member);
    signal.setArguments(arguments);
    m_connection->send(signal);
}

void FakeDesktopPortal::activate(const QString& id)
{
    // Does nothing unless the latest shortcut session holds the id, so a test cannot trigger a
    // shortcut that was never stored for it.
    if (!holds(m_shortcutSession, id))
        return;
    emitShortcutSignal(QStringLiteral("Activated"), {QVariant::fromValue(QDBusObjectPath(m_shortcutSession)), id,
                                                     QVariant::fromValue(qulonglong(0)), QVariantMap()});
}

void FakeDesktopPortal::deactivate(const QString& id)
{
    if (!holds(m_shortcutSession, id))
        return;
    emitShortcutSignal(QStringLiteral("Deactivated"), {QVariant::fromValue(QDBusObjectPath(m_shortcutSession)), id,
                                                       QVariant::fromValue(qulonglong(0)), QVariantMap()});
}

// Decides how long shortcuts live. Under the token, a new session with the same token finds what
// an earlier one stored; under the path, they go when the session closes or is created anew.
QString FakeDesktopPortal::storeKey(const QString& session) const
{
    return m_keepPerToken ? m_sessionTokens.value(session) : session;
}

bool FakeDesktopPortal::holds(const QString& session, const QString& id) const
{
    return m_store.value(storeKey(session)).contains(id);
}

// With `keep`, a trigger already stored wins: "Ctrl+A" stays when "Ctrl+B" comes. Without it the
// new one replaces the old. A new id is added either way.
void FakeDesktopPortal::store(const QString& session, const QString& id, const QString& trigger, bool keep)
{
    QMap<QString, QString>& shortcuts = m_store[storeKey(session)];
    if (!keep || !shortcuts.contains(id))
        shortcuts.insert(id, trigger);
}

QList<PortalShortcut> FakeDesktopPortal::stored(const QString& session) const
{
    QList<PortalShortcut> list;
    // value() returns a copy and adds no entry for an unknown session, whose list is then empty.
    // The map's order makes the list sorted by id.
    const QMap<QString, QString> shortcuts = m_store.value(storeKey(session));
    for (auto it = shortcuts.cbegin(); it != shortcuts.cend(); ++it)
        list.append({it.key(), {{QStringLiteral("trigger_description"), it.value()}}});
    return list;
}

void FakeDesktopPortal::changeTrigger(const QString& id, const QString& trigger)
{
    // Remembered for later sessions too, where it takes precedence over the preferred trigger an
    // application asks for.
    m_triggers.insert(id, trigger);
    store(m_shortcutSession, id, trigger, false);
    const QList<PortalShortcut> changed {{id, {{QStringLiteral("trigger_description"), trigger}}}};
    emitShortcutSignal(QStringLiteral("ShortcutsChanged"),
                       {QVariant::fromValue(QDBusObjectPath(m_shortcutSession)), QVariant::fromValue(changed)});
}

// Told, the client gets Closed for each session. Untold, the paths move to m_deadSessions, where
// key calls still succeed without effect and a shortcut session with the same path is refused.
// Stored shortcuts stay in both cases.
void FakeDesktopPortal::loseSessions(bool notify)
{
    for (const QString& session : std::as_const(m_sessions)) {
        if (notify) {
            m_connection->send(QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"),
                                                          QStringLiteral("Closed")));
        } else {
            m_deadSessions.insert(session);
        }
    }
    m_sessions.clear();
}

bool FakeDesktopPortal::handleMessage(const QDBusMessage& message, const QDBusConnection&)
{
    const QString interface = message.interface();
    const QString member = message.member();
    // Recorded before any branch, so it also has the closes and the extension's calls, which
    // m_calls leaves out.
    if (message.type() == QDBusMessage::MethodCallMessage)
        m_callsBySender[message.service()].append(member);
    // Only counted and answered: a Response that is already scheduled still goes out.
    if (interface == QLatin1String("org.freedesktop.portal.Request") && member == QLatin1String("Close")) {
        ++m_closedRequests;
        m_connection->send(message.createReply());
        return true;
    }
    // Forgets the path in both sets, so that the same token can open a session again. Shortcuts
    // kept per token survive the close.
    if (interface == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        ++m_closedSessions;
        if (!m_keepPerToken)
            m_store.remove(message.path());
        m_sessions.remove(message.path());
        m_deadSessions.remove(message.path());
        m_connection->send(message.createReply());
        return true;
    }
    // Has to follow the closes, which are sent to request and session paths rather than to the
    // desktop's.
    if (message.path() != desktopPath)
        return false;
    // Asked before the interface check, which would refuse an interface that only the extension
    // knows. A call it takes adds nothing to m_calls or m_callers.
    if (m_extension && m_extension->handle(message, *m_connection))
        return true;
    // Only the shortcuts interface has a readable property. Reads for other interfaces fall
    // through to the check below.
    if (interface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")
        && message.arguments().value(0).toString() == shortcutsInterface && m_interfaces.contains(shortcutsInterface)) {
        m_calls[member] += 1;
        // A property read, too, settles who the connection is.
        m_callers.insert(message.service());
        if (m_answers.value(member, Answer::grant) == Answer::never) {
            // Marks the call as answered later, so QtDBus sends no reply of its own and the caller
            // waits until it gives up.
            message.setDelayedReply(true);
            return true;
        }
        if (message.arguments().value(1).toString() != QLatin1String("version")) {
            m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                                        QStringLiteral("No such property")));
            return true;
        }
        // Get returns a variant, hence the QDBusVariant around the number.
        m_connection->send(message.createReply(QVariant::fromValue(QDBusVariant(m_shortcutsVersion))));
        return true;
    }
    // An interface taken out of the set behaves as on a desktop without it, and its calls are not
    // counted in m_calls.
    if (!m_interfaces.contains(interface)) {
        m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                    QStringLiteral("No such interface")));
        return true;
    }
    m_calls[member] += 1;
    const QString caller = message.service();
    // Like the front end, the first call decides who a connection is.
    const bool firstCall = !m_callers.contains(caller);
    // Inserted after firstCall was read; the other way round, Register would find every caller
    // known already.
    m_callers.insert(caller);

    if (interface == registryInterface && member == QLatin1String("Register")) {
        const QString appId = message.arguments().value(0).toString();
        if (m_answers.value(member, Answer::grant) == Answer::never) {
            message.setDelayedReply(true);
            return true;
        }
        // Wins over a scripted grant: one earlier counted call, even a property read, makes
        // Register fail.
        if (!firstCall) {
            m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                        QStringLiteral("Connection already associated with an application ID")));
            return true;
        }
        // A desktop that finds no desktop entry for the id.
        if (const Answer answer = m_answers.value(member, Answer::grant); answer == Answer::refuse || answer == Answer::callError) {
            m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                        QStringLiteral("App info not found for '%1'").arg(appId)));
            return true;
        }
        // Reached only on success; the app id check of CreateSession relies on this entry.
        m_registered_apps.insert(caller, appId);
        m_connection->send(message.createReply());
        return true;
    }
    // An empty id counts as none, so registering with "" does not satisfy the check.
    if (m_requireAppId && member == QLatin1String("CreateSession")
        && (interface == shortcutsInterface || interface == remoteInterface) && m_registered_apps.value(caller).isEmpty()) {
        m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                                                    QStringLiteral("An app id is required")));
        return true;
    }

    if (interface == shortcutsInterface && member == QLatin1String("CreateSession")) {
        const QVariantMap options = optionsAt(message, 0);
        // Kept before the checks, so a test can see the options of a refused call too.
        m_options.insert(member, options);
        // As the front end: a session still open holds its path.
        if (const QString path = sessionPath(message, options); m_sessions.contains(path) || m_deadSessions.contains(path)) {
            m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                        QStringLiteral("A session with this token exists")));
            return true;
        }
        // Belongs to one session: BindShortcuts compares against this list under m_plasmaQuirk.
        m_createSessionShortcuts.clear();
        m_shortcutSession = sessionPath(message, options);
        // A new session holds nothing yet, whatever an earlier one of that name was given.
        if (!m_keepPerToken)
            m_store.remove(m_shortcutSession);
        // The front end closes a session whose creation did not succeed.
        if (const Answer answer = m_answers.value(member, Answer::grant); answer == Answer::grant || answer == Answer::never)
            m_sessions.insert(m_shortcutSession);
        // Must be filled before store() runs below, since storeKey() looks the token up when
        // shortcuts are kept per token.
        m_sessionTokens.insert(m_shortcutSession, options.value(QStringLiteral("session_handle_token")).toString());
        for (const PortalShortcut& shortcut : PortalShortcut::listFrom(options.value(QStringLiteral("shortcuts")))) {
            m_createSessionShortcuts.append(shortcut.id);
            // Under the quirk, shortcuts named at creation are stored right away. A scripted
            // trigger goes before the preferred one, and `keep` leaves a trigger from an earlier
            // session alone.
            if (m_plasmaQuirk)
                store(m_shortcutSession, shortcut.id,
                      m_triggers.value(shortcut.id, shortcut.properties.value(QStringLiteral("preferred_trigger")).toString()),
                      true);
        }
        answerRequest(message, member, options, {{QStringLiteral("session_handle"), m_shortcutSession}});
        return true;
    }
    if (interface == shortcutsInterface && member == QLatin1String("BindShortcuts")) {
        const QVariantMap options = optionsAt(message, 3);
        m_options.insert(member, options);
        const QList<PortalShortcut> asked = PortalShortcut::listFrom(message.arguments().value(1));
        QList<PortalShortcut> bound;
        // Describes the last call only. It is filled whatever the scripted answer is, unlike the
        // store.
        m_bound.clear();
        for (const PortalShortcut& shortcut : asked) {
            // Under the quirk only ids named at creation can be bound: created with "a", a request
            // for "a" and "b" binds "a" alone.
            if (m_plasmaQuirk && !m_createSessionShortcuts.contains(shortcut.id))
                continue;
            const QString trigger = m_triggers.value(
                shortcut.id, shortcut.properties.value(QStringLiteral("preferred_trigger")).toString());
            bound.append({shortcut.id,
                          {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
                           {QStringLiteral("trigger_description"), trigger}}});
            m_bound.append(shortcut.id);
            // A refused, failed or unanswered bind leaves the store as it was, so activate() stays
            // silent for ids that only this call asked for.
            if (m_answers.value(member, Answer::grant) == Answer::grant)
                store(pathAt(message, 0), shortcut.id, trigger, true);
        }
        answerRequest(message, member, options, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
        return true;
    }
    if (interface == shortcutsInterface && member == QLatin1String("ListShortcuts")) {
        const QVariantMap options = optionsAt(message, 1);
        m_options.insert(member, options);
        // Reports what is stored for the session and not what was last asked for; a session with
        // nothing stored gives an empty list.
        answerRequest(message, member, options,
                      {{QStringLiteral("shortcuts"), QVariant::fromValue(stored(pathAt(message, 0)))}});
        return true;
    }
    if (interface == shortcutsInterface && member == QLatin1String("ConfigureShortcuts")) {
        // A plain method of version 2: no Request, no Response.
        if (m_shortcutsVersion < 2) {
            m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                        QStringLiteral("No such method")));
            return true;
        }
        const QString session = pathAt(message, 0);
        m_options.insert(member, optionsAt(message, 2));
        // The session must be open and the caller's own: for sender ":1.42" its path has to start
        // with ".../session/1_42/".
        if (m_answers.value(member, Answer::grant) == Answer::callError
            || !m_sessions.contains(session) || !session.startsWith(sessionPath(message, {}))) {
            m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"),
                                                        QStringLiteral("Invalid session")));
            return true;
        }
        m_configured.append({session, message.arguments().value(1).toString()});
        m_connection->send(message.createReply());
        return true;
    }
    if (interface == remoteInterface && member == QLatin1String("CreateSession")) {
        const QVariantMap options = optionsAt(message, 0);
        m_options.insert(member, options);
        const QString session = sessionPath(message, options);
        // Makes the session known to NotifyKeyboardKeycode, which refuses paths that are not in
        // this set.
        m_sessions.insert(session);
        answerRequest(message, member, options, {{QStringLiteral("session_handle"), session}});
        return true;
    }
    if (interface == remoteInterface && member == QLatin1String("SelectDevices")) {
        const QVariantMap options = optionsAt(message, 1);
        m_options.insert(member, options);
        answerRequest(message, member, options, {});
        return true;
    }
    if (interface == remoteInterface && member == QLatin1String("Start")) {
        const QVariantMap options = optionsAt(message, 2);
        m_options.insert(member, options);
        QVariantMap results {{QStringLiteral("devices"), uint(1)}};
        // The restore token is left out altogether when none is scripted, rather than sent empty.
        if (!m_tokenToGive.isEmpty())
            results.insert(QStringLiteral("restore_token"), m_tokenToGive);
        // Runs before the answer is sent, because the extension adds its own entries to the
        // results.
        if (m_extension)
            m_extension->started(pathAt(message, 0), message.service(), results);
        answerRequest(message, member, options, results);
        return true;
    }
    if (interface == remoteInterface && member == QLatin1String("NotifyKeyboardKeycode")) {
        const QVariantList arguments = message.arguments();
        // Checked before m_sessions, from which loseSessions() has removed the path. The client
        // gets a normal reply, while the key is neither recorded nor passed on.
        if (m_deadSessions.contains(pathAt(message, 0))) {
            m_connection->send(message.createReply());
            return true;
        }
        // The counter starts the condition, so it also advances for calls that fail for another
        // reason. It is compared before it grows: once it has reached 2, a failing call of 2 hits
        // this call and no later one.
        if (m_keyCalls++ == m_failingKeyCall || !m_sessions.contains(pathAt(message, 0)) || arguments.size() < 4) {
            m_connection->send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                        QStringLiteral("Session is not started")));
            return true;
        }
        m_keys.append({arguments.at(2).toInt(), arguments.at(3).toUInt()});
        // Only the reply waits for m_keyDelay. The extension gets the key at once, so a paste can
        // begin before the client has its answer.
        sendAfter(message.createReply(), m_keyDelay);
        if (m_extension)
            m_extension->key(pathAt(message, 0), arguments.at(2).toInt(), arguments.at(3).toUInt());
        return true;
    }
    if (interface == screenshotInterface && member == QLatin1String("Screenshot")) {
        const QVariantMap options = optionsAt(message, 1);
        m_options.insert(member, options);
        QString file = m_screenshotFile;
        if (!m_screenshotPicture.isEmpty()) {
            // Gives each shot a file of its own. The call is already counted, so picture "pic"
            // yields "pic-shot1.png" first and "pic-shot2.png" next. QFile::copy() does not
            // overwrite a file that exists.
            file = m_screenshotPicture + QStringLiteral("-shot%1.png").arg(m_calls.value(member));
            QFile::copy(m_screenshotPicture, file);
        }
        answerRequest(message, member, options, {{QStringLiteral("uri"), QUrl::fromLocalFile(file).toString()}});
        return true;
    }
    // An offered interface but none of the methods above: left to QtDBus, which answers with an
    // error.
    return false;
}
