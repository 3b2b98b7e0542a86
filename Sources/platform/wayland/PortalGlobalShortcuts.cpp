#include "platform/wayland/PortalGlobalShortcuts.h"

#include "platform/wayland/StaleShortcutComponents.h"

#include <QDBusMetaType>

namespace {

const QString requestService = QString::fromLatin1(PortalRequest::service);
const QString portalPath = QString::fromLatin1(PortalRequest::path);

bool isMissingInterface(const QString& error)
{
    return error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
           || error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
           || error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
           || error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
}

QString handleText(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, QString sessionToken, QList<Definition> definitions,
                                             std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_definitions(std::move(definitions)), m_deadline(deadline),
      m_sessionToken(std::move(sessionToken))
{
    PortalShortcut::registerTypes();
    qRegisterMetaType<PortalGlobalShortcuts::State>();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    close();
}

QString PortalGlobalShortcuts::stateName(State state)
{
    switch (state) {
    case State::idle: return QStringLiteral("idle");
    case State::binding: return QStringLiteral("binding");
    case State::bound: return QStringLiteral("bound");
    case State::unavailable: return QStringLiteral("unavailable");
    case State::refused: return QStringLiteral("refused");
    case State::cancelled: return QStringLiteral("cancelled");
    case State::timedOut: return QStringLiteral("timedOut");
    case State::failed: return QStringLiteral("failed");
    case State::appIdRequired: return QStringLiteral("appIdRequired");
    case State::lost: return QStringLiteral("lost");
    }
    return QStringLiteral("failed");
}

QList<PortalShortcut> PortalGlobalShortcuts::shortcutList() const
{
    QList<PortalShortcut> list;
    for (const Definition& definition : m_definitions) {
        QVariantMap properties {{QStringLiteral("description"), definition.description}};
        if (!definition.preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), definition.preferredTrigger);
        list.append({definition.id, properties});
    }
    return list;
}

void PortalGlobalShortcuts::setState(State state)
{
    if (m_state.exchange(state) != state)
        emit stateChanged(state);
}

void PortalGlobalShortcuts::fail(const PortalResponse& response, const char*)
{
    m_pending = false;
    m_session.clear();
    subscribe(false);
    {
        std::lock_guard lock(m_lock);
        m_triggers.clear();
    }
    // A portal still on its way back (not running, not answering, or a front end whose
    // backend is away, which answers "other": cancelled) leaves the session lost: its return
    // makes it again. A real answer (refused, no app id) is told as such.
    const bool portalAway = response.status == PortalResponse::Status::timedOut
                            || response.status == PortalResponse::Status::cancelled
                            || (response.status == PortalResponse::Status::failed
                                && response.error != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
                                && response.error != QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"));
    if (m_state == State::lost && portalAway) {
        emit triggersChanged();
        return;
    }
    switch (response.status) {
    case PortalResponse::Status::refused: setState(State::refused); break;
    case PortalResponse::Status::cancelled: setState(State::cancelled); break;
    case PortalResponse::Status::timedOut: setState(State::timedOut); break;
    case PortalResponse::Status::appIdRequired: setState(State::appIdRequired); break;
    default: setState(isMissingInterface(response.error) ? State::unavailable : State::failed); break;
    }
    // Those who show the keys read the state with them.
    emit triggersChanged();
}

void PortalGlobalShortcuts::start()
{
    if (m_state == State::binding || m_state == State::bound)
        return;
    if (m_state == State::lost) {
        if (!m_pending)
            createSession(++m_generation);
        return;
    }
    setState(State::binding);
    const quint64 generation = ++m_generation;
    if (std::exchange(m_removesStale, false)) {
        StaleShortcutComponents::remove(m_bus, this, [this, generation] {
            if (isCurrent(generation))
                createSession(generation);
        });
        return;
    }
    createSession(generation);
}

void PortalGlobalShortcuts::createSession(quint64 generation)
{
    // Plasma 5.27-6.0 register the shortcuts only from this option; a BindShortcuts, where
    // one is needed, carries the list as well.
    const QVariantMap options {{QStringLiteral("session_handle_token"), m_sessionToken},
                               {QStringLiteral("shortcuts"), QVariant::fromValue(shortcutList())}};
    m_pending = true;
    PortalRequest::start(m_bus, QString::fromLatin1(interfaceName), QStringLiteral("CreateSession"), {}, options,
                         m_deadline, this, [this, generation, frontEnd = m_frontEnd](PortalResponse response) {
                             const QString session =
                                 response.ok() ? handleText(response.results.value(QStringLiteral("session_handle")))
                                               : QString();
                             if (!isCurrent(generation)) {
                                 // Closed while being created: it would hold its keys. A
                                 // successor front end holds our new session under that name.
                                 if (frontEnd == m_frontEnd)
                                     closeSession(session);
                                 return;
                             }
                             m_pending = false;
                             if (madeAgain(generation, session))
                                 return;
                             if (!response.ok()) {
                                 fail(response, "createSession");
                                 return;
                             }
                             if (session.isEmpty()) {
                                 fail({PortalResponse::Status::failed, {}, {}, {}}, "createSession");
                                 return;
                             }
                             m_session = session;
                             subscribe(true);
                             list(generation);
                         });
}

void PortalGlobalShortcuts::list(quint64 generation)
{
    const QVariantList arguments {QVariant::fromValue(QDBusObjectPath(m_session))};
    m_pending = true;
    PortalRequest::start(m_bus, QString::fromLatin1(interfaceName), QStringLiteral("ListShortcuts"), arguments, {},
                         m_deadline, this, [this, generation](PortalResponse response) {
                             if (!isCurrent(generation))
                                 return;
                             m_pending = false;
                             if (madeAgain(generation, m_session))
                                 return;
                             if (!response.ok()) {
                                 close();
                                 fail(response, "listShortcuts");
                                 return;
                             }
                             QList<PortalShortcut> known;
                             QSet<QString> knownIds;
                             for (const PortalShortcut& shortcut :
                                  PortalShortcut::listFrom(response.results.value(QStringLiteral("shortcuts")))) {
                                 if (!isOurs(shortcut.id))
                                     continue;
                                 known.append(shortcut);
                                 knownIds.insert(shortcut.id);
                             }
                             QStringList missing;
                             for (const Definition& definition : std::as_const(m_definitions)) {
                                 if (!knownIds.contains(definition.id))
                                     missing.append(definition.id);
                             }
                             if (missing.isEmpty() || !m_mayBind) {
                                 finishBinding(known);
                                 return;
                             }
                             bind(generation);
                         });
}

void PortalGlobalShortcuts::bind(quint64 generation)
{
    const QVariantList arguments {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcutList()),
                                  QString()};
    m_pending = true;
    PortalRequest::start(m_bus, QString::fromLatin1(interfaceName), QStringLiteral("BindShortcuts"), arguments, {},
                         m_deadline, this, [this, generation](PortalResponse response) {
                             if (!isCurrent(generation))
                                 return;
                             m_pending = false;
                             if (madeAgain(generation, m_session))
                                 return;
                             if (!response.ok()) {
                                 close();
                                 fail(response, "bindShortcuts");
                                 return;
                             }
                             finishBinding(
                                 PortalShortcut::listFrom(response.results.value(QStringLiteral("shortcuts"))));
                         });
}

void PortalGlobalShortcuts::finishBinding(const QList<PortalShortcut>& known)
{
    // A session with none of our shortcuts hears nothing.
    if (known.isEmpty()) {
        close();
        fail({PortalResponse::Status::failed, {}, {}, {}}, "bindShortcuts");
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_triggers.clear();
    }
    takeTriggers(known);
    setState(State::bound);
}

void PortalGlobalShortcuts::closeSession(const QString& session)
{
    if (session.isEmpty())
        return;
    m_bus.call(QDBusMessage::createMethodCall(requestService, session, QStringLiteral("org.freedesktop.portal.Session"),
                                              QStringLiteral("Close")),
               QDBus::NoBlock);
}

bool PortalGlobalShortcuts::isOurs(const QString& id) const
{
    for (const Definition& definition : m_definitions) {
        if (definition.id == id)
            return true;
    }
    return false;
}

void PortalGlobalShortcuts::close()
{
    dropSession();
    if (m_state == State::bound || m_state == State::binding || m_state == State::lost)
        setState(State::idle);
}

void PortalGlobalShortcuts::dropSession()
{
    ++m_generation;
    m_pending = false;
    m_again = false;
    subscribe(false);
    closeSession(m_session);
    m_session.clear();
    QSet<QString> released;
    {
        std::lock_guard lock(m_lock);
        released.swap(m_active);
    }
    for (const QString& id : std::as_const(released))
        emit deactivated(id);
}

void PortalGlobalShortcuts::portalLost(bool frontEnd)
{
    if (m_state != State::binding && m_state != State::bound && m_state != State::lost)
        return;
    if (frontEnd)
        ++m_frontEnd;
    // The front end lives on and will answer the pending step: then it is made again.
    const bool answerComing = m_pending && !frontEnd;
    if (answerComing) {
        m_again = true;
    } else {
        // One the front end still keeps is closed, so that the token is free for the new one.
        dropSession();
    }
    {
        std::lock_guard lock(m_lock);
        m_triggers.clear();
    }
    setState(State::lost);
    emit triggersChanged();
    if (!answerComing)
        createSession(m_generation);
}

void PortalGlobalShortcuts::portalReturned()
{
    if (m_state == State::lost && !m_pending)
        createSession(++m_generation);
}

bool PortalGlobalShortcuts::madeAgain(quint64 generation, const QString& session)
{
    if (!m_again)
        return false;
    m_again = false;
    subscribe(false);
    closeSession(session);
    m_session.clear();
    createSession(generation);
    return true;
}

bool PortalGlobalShortcuts::isActive(const QString& id) const
{
    std::lock_guard lock(m_lock);
    return m_active.contains(id);
}

QMap<QString, QString> PortalGlobalShortcuts::triggers() const
{
    std::lock_guard lock(m_lock);
    return m_triggers;
}

void PortalGlobalShortcuts::takeTriggers(const QList<PortalShortcut>& shortcuts)
{
    {
        std::lock_guard lock(m_lock);
        for (const PortalShortcut& shortcut : shortcuts) {
            if (isOurs(shortcut.id))
                m_triggers.insert(shortcut.id, shortcut.properties.value(QStringLiteral("trigger_description")).toString());
        }
    }
    emit triggersChanged();
}

void PortalGlobalShortcuts::subscribe(bool on)
{
    // On: for m_session. Off: for the session subscribed to, which m_session may no longer name.
    if (on == !m_subscribedSession.isEmpty() || (on && m_session.isEmpty()))
        return;
    const QString session = on ? m_session : std::exchange(m_subscribedSession, QString());
    if (on)
        m_subscribedSession = session;
    const QString interface = QString::fromLatin1(interfaceName);
    const auto apply = [&](const QString& path, const QString& iface, const char* name, const char* slot) {
        if (on)
            m_bus.connect(requestService, path, iface, QString::fromLatin1(name), this, slot);
        else
            m_bus.disconnect(requestService, path, iface, QString::fromLatin1(name), this, slot);
    };
    apply(portalPath, interface, "Activated", SLOT(onActivated(QDBusMessage)));
    apply(portalPath, interface, "Deactivated", SLOT(onDeactivated(QDBusMessage)));
    apply(portalPath, interface, "ShortcutsChanged", SLOT(onShortcutsChanged(QDBusMessage)));
    apply(session, QStringLiteral("org.freedesktop.portal.Session"), "Closed", SLOT(onClosed(QDBusMessage)));
}

void PortalGlobalShortcuts::onClosed(const QDBusMessage& message)
{
    if (message.path() == m_session && !m_session.isEmpty())
        portalLost(false);
}

QString PortalGlobalShortcuts::ownShortcut(const QDBusMessage& message) const
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || handleText(arguments.at(0)) != m_session || m_session.isEmpty())
        return {};
    const QString id = arguments.at(1).toString();
    return isOurs(id) ? id : QString();
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage& message)
{
    const QString id = ownShortcut(message);
    if (id.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        if (m_active.contains(id))
            return;
        m_active.insert(id);
    }
    emit activated(id);
}

void PortalGlobalShortcuts::onDeactivated(const QDBusMessage& message)
{
    const QString id = ownShortcut(message);
    if (id.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        if (!m_active.remove(id))
            return;
    }
    emit deactivated(id);
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || handleText(arguments.at(0)) != m_session)
        return;
    takeTriggers(PortalShortcut::listFrom(arguments.at(1)));
}
