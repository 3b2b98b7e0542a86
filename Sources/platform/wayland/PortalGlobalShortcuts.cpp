/*
 * Builds and keeps one portal shortcut session as a chain of asynchronous calls: start() leads
 * through makeSession, createSession and list, then bind if it is needed, and ends in
 * finishBinding or fail. Every call carries the round it was made in, and its answer goes through
 * dropsStale first, since the session may have been closed or lost meanwhile. m_life holds the
 * phase, and publish() turns that into the atomic state others see. m_active and m_triggers are
 * shared with other threads under m_lock, which is released before any signal is emitted.
 */
#include "platform/wayland/PortalGlobalShortcuts.h"

#include "platform/wayland/PortalRegistry.h"
#include "platform/wayland/ShortcutComponentName.h"
#include "platform/wayland/StaleShortcutComponents.h"

#include <QDBusMetaType>
#include <QTimer>

namespace {

const QString requestService = QString::fromLatin1(PortalRequest::service);
const QString portalPath = QString::fromLatin1(PortalRequest::path);

using Phase = PortalSessionLife::Phase;
using Refusal = PortalSessionLife::Refusal;

// A session handle arrives as an object path or as a plain string, and both must compare equal to
// m_session. A missing value gives an empty string, which createSession relies on to notice an
// answer without a handle.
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
    // The shortcut list travels inside a QVariant, so its types must be known to QtDBus before the
    // first call is sent.
    PortalShortcut::registerTypes();
    // Lets stateChanged be delivered through a queued connection to a receiver in another thread.
    qRegisterMetaType<PortalGlobalShortcuts::State>();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    // Shortcuts still held are reported as deactivated here, while the receivers are still
    // connected.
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
    case State::endedByDesktop: return QStringLiteral("endedByDesktop");
    }
    // Reached only by a value outside the enumeration; a new State needs its own case above.
    return QStringLiteral("failed");
}

QList<PortalShortcut> PortalGlobalShortcuts::shortcutList() const
{
    QList<PortalShortcut> list;
    for (const Definition& definition : m_definitions) {
        QVariantMap properties {{QStringLiteral("description"), definition.description}};
        // The key is left out, not sent empty, so that the choice is the desktop's alone.
        if (!definition.preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), definition.preferredTrigger);
        list.append({definition.id, properties});
    }
    return list;
}

// Has to follow a change of m_life, since m_state is derived from it and not updated by itself.
void PortalGlobalShortcuts::publish()
{
    State state = State::failed;
    switch (m_life.phase()) {
    case Phase::none: state = State::idle; break;
    case Phase::registering:
    case Phase::creating: state = State::binding; break;
    case Phase::active: state = State::bound; break;
    case Phase::endedByDesktop: state = State::endedByDesktop; break;
    case Phase::lostWithPortal:
    case Phase::recovering: state = State::lost; break;
    case Phase::refused:
        switch (m_life.refusal()) {
        case Refusal::byUser: state = State::refused; break;
        case Refusal::cancelled: state = State::cancelled; break;
        case Refusal::timedOut: state = State::timedOut; break;
        case Refusal::appIdUnknown: state = State::appIdRequired; break;
        case Refusal::missing: state = State::unavailable; break;
        case Refusal::none:
        case Refusal::failed: state = State::failed; break;
        }
        break;
    }
    // The signal is sent only for a real change, so callers may publish freely: going from
    // registering to creating is binding both times and tells nobody.
    if (m_state.exchange(state) != state)
        emit stateChanged(state);
}

// The common end of a step that was answered without success. It is called only after dropsStale
// has let the answer through, so the session closed here is the current one, or none if
// CreateSession itself failed.
void PortalGlobalShortcuts::fail(const PortalResponse& response, const char*)
{
    m_pendingRound = 0;
    subscribe(false);
    PortalRequest::closeSession(m_bus, std::exchange(m_session, QString()));
    {
        std::lock_guard lock(m_lock);
        m_triggers.clear();
    }
    // A portal still on its way back (not running, not answering, or a front end whose
    // backend is away, which answers "other": cancelled) leaves the session lost: its return
    // makes it again. A real answer (refused, no app id) is told as such.
    m_life.answered(PortalSessionLife::refusalOf(response));
    publish();
    // Those who show the keys read the state with them.
    emit triggersChanged();
}

void PortalGlobalShortcuts::start()
{
    // A lost one whose last step is still out is made again when its answer comes.
    if (m_life.phase() == Phase::lostWithPortal && m_pendingRound != 0)
        return;
    // Read before m_life.start(), which moves the life out of the lost phase.
    const bool wasLost = m_life.isLostWithPortal();
    if (!m_life.start())
        return;
    publish();
    const quint64 round = m_life.round();
    // The order of the test matters: a start after a loss does not reach the exchange, so the wish
    // to remove stale components stays for the next ordinary start. Otherwise the flag is cleared
    // and the removal runs once.
    if (!wasLost && std::exchange(m_removesStale, false)) {
        // The session waits for the removal to finish, because the old components would keep the
        // keys from it. A close() in the meantime makes the round stale and the callback does
        // nothing.
        StaleShortcutComponents::remove(m_bus, this, [this, round] {
            if (m_life.isCurrent(round))
                makeSession(round);
        });
        return;
    }
    makeSession(round);
}

void PortalGlobalShortcuts::makeSession(quint64 round)
{
    // A front end that refused the app id is asked nothing more: it cannot take it now.
    PortalRegistry::whenReady(m_bus, this, [this, round] {
        if (!m_life.isCurrent(round))
            return;
        // Only a refusal stops here; with any other outcome of the registration the session is
        // still attempted.
        if (PortalRegistry::outcome(m_bus) == PortalRegistry::Outcome::refused) {
            m_life.registerRefused();
            publish();
            emit triggersChanged();
            return;
        }
        m_life.registered();
        createSession(round);
    });
}

void PortalGlobalShortcuts::createSession(quint64 round)
{
    // Plasma 5.27-6.0 register the shortcuts only from this option; a BindShortcuts, where
    // one is needed, carries the list as well.
    const QVariantMap options {{QStringLiteral("session_handle_token"), m_sessionToken},
                               {QStringLiteral("shortcuts"), QVariant::fromValue(shortcutList())}};
    // Marks this step as the one awaiting an answer; start(), portalLost() and portalReturned()
    // look at it so as not to make a second session beside it.
    m_pendingRound = round;
    // m_frontEnd is captured by value when the call goes out, so dropsStale can tell whether the
    // front end that answers is still the current one.
    PortalRequest::start(m_bus, QString::fromLatin1(interfaceName), QStringLiteral("CreateSession"), {}, options,
                         m_deadline, this, [this, round, frontEnd = m_frontEnd](PortalResponse response) {
                             const QString session =
                                 response.ok() ? handleText(response.results.value(QStringLiteral("session_handle")))
                                               : QString();
                             // Comes before the check for success, with the handle already read: a
                             // session created after close() must still be closed, or it would
                             // keep the token.
                             if (dropsStale(round, session, frontEnd))
                                 return;
                             if (!response.ok()) {
                                 fail(response, "createSession");
                                 return;
                             }
                             // A success without a handle is treated as a failure, as the
                             // following steps address the session by its path.
                             if (session.isEmpty()) {
                                 fail({PortalResponse::Status::failed, {}, {}, {}}, "createSession");
                                 return;
                             }
                             m_session = session;
                             // Subscribed before the shortcuts are listed, so that a Closed or a
                             // change of keys during the next steps is not missed.
                             subscribe(true);
                             list(round);
                         });
}

void PortalGlobalShortcuts::list(quint64 round)
{
    const QVariantList arguments {QVariant::fromValue(QDBusObjectPath(m_session))};
    m_pendingRound = round;
    PortalRequest::start(m_bus, QString::fromLatin1(interfaceName), QStringLiteral("ListShortcuts"), arguments, {},
                         m_deadline, this,
                         [this, round, session = m_session, frontEnd = m_frontEnd](PortalResponse response) {
                             if (dropsStale(round, session, frontEnd))
                                 return;
                             if (!response.ok()) {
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
                             // With shortcuts A and B defined and only A known, B is missing and
                             // bind() asks for both. If binding is not allowed, the session goes
                             // on with A alone; with neither known, finishBinding gets an empty
                             // list and fails.
                             if (missing.isEmpty() || !m_mayBind) {
                                 finishBinding(known);
                                 return;
                             }
                             bind(round);
                         });
}

void PortalGlobalShortcuts::bind(quint64 round)
{
    // The whole list is sent, including shortcuts the desktop already knows, not just the missing
    // ones.
    const QVariantList arguments {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcutList()),
                                  QString()};
    m_pendingRound = round;
    PortalRequest::start(m_bus, QString::fromLatin1(interfaceName), QStringLiteral("BindShortcuts"), arguments, {},
                         m_deadline, this,
                         [this, round, session = m_session, frontEnd = m_frontEnd](PortalResponse response) {
                             if (dropsStale(round, session, frontEnd))
                                 return;
                             if (!response.ok()) {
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
        fail({PortalResponse::Status::failed, {}, {}, {}}, "bindShortcuts");
        return;
    }
    {
        // takeTriggers only inserts or overwrites, so keys from an earlier binding have to be
        // removed first.
        std::lock_guard lock(m_lock);
        m_triggers.clear();
    }
    takeTriggers(known);
    // Plasma lists the component by the token; every session registers it under that
    // name again.
    QList<std::pair<QString, QString>> actions;
    for (const Definition& definition : m_definitions)
        actions.append({definition.id, definition.description});
    ShortcutComponentName::apply(m_bus, m_sessionToken, QString::fromLatin1(ShortcutComponentName::productName), actions);
    // The triggers are filled in before the state becomes bound, so a listener to stateChanged can
    // read them at once.
    m_life.created();
    publish();
}

// True tells the caller to stop, false that the answer belongs to the current round. Say round 3
// was closed and round 4 is pending: the late answer of round 3 gets its own session closed if the
// front end is the same, and round 4's pending step stays untouched.
bool PortalGlobalShortcuts::dropsStale(quint64 round, const QString& session, quint64 frontEnd)
{
    if (m_life.isCurrent(round)) {
        m_pendingRound = 0;
        return false;
    }
    // Closed or lost while this step was out: its session would hold the token. A
    // successor front end holds our new session under that name.
    if (frontEnd == m_frontEnd)
        PortalRequest::closeSession(m_bus, session);
    if (m_pendingRound != round)
        return true;
    m_pendingRound = 0;
    // After a backend loss m_session was kept for the pending step. It is cleared with its
    // subscription now, since subscribe(true) does nothing while an older session is still
    // subscribed.
    if (!session.isEmpty() && session == m_session) {
        subscribe(false);
        m_session.clear();
    }
    // Lost while the step was out: the session is made again now.
    if (m_life.phase() == Phase::lostWithPortal && m_life.start()) {
        publish();
        makeSession(m_life.round());
    }
    return true;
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
    // Also clears m_pendingRound, so an answer still on its way only has its session closed and
    // does not start a new one.
    dropSession();
    // A refusal or the desktop's stop is still what is told.
    if (m_life.isMaking() || m_life.phase() == Phase::active || m_life.isLostWithPortal()) {
        m_life.close();
        publish();
    }
}

// Leaves m_triggers as they are; portalLost clears them itself.
void PortalGlobalShortcuts::dropSession()
{
    m_pendingRound = 0;
    subscribe(false);
    PortalRequest::closeSession(m_bus, std::exchange(m_session, QString()));
    QSet<QString> released;
    {
        std::lock_guard lock(m_lock);
        // Takes the held ids out in one step. The signals follow without the lock, so a slot may
        // call isActive(), which would otherwise deadlock, and already gets false. No Deactivated
        // can arrive for these once unsubscribed.
        released.swap(m_active);
    }
    for (const QString& id : std::as_const(released))
        emit deactivated(id);
}

void PortalGlobalShortcuts::portalLost(bool frontEnd)
{
    // Idle, refused and desktop-ended sessions are left alone, as nobody is waiting for their
    // keys.
    if (!m_life.isMaking() && m_life.phase() != Phase::active && !m_life.isLostWithPortal())
        return;
    if (frontEnd)
        ++m_frontEnd;
    // The front end lives on and will answer the pending step: then it is made again.
    const bool answerComing = m_pendingRound != 0 && !frontEnd;
    if (!answerComing) {
        // One the front end still keeps is closed, so that the token is free for the new one.
        dropSession();
    }
    m_life.portalLost();
    {
        std::lock_guard lock(m_lock);
        m_triggers.clear();
    }
    publish();
    emit triggersChanged();
    // dropSession has cleared m_pendingRound by now, so start() does not return early. With an
    // answer still coming, dropsStale makes the new session instead.
    if (!answerComing)
        start();
}

void PortalGlobalShortcuts::portalReturned()
{
    // With a step still pending, its answer triggers the new start; starting here too would put
    // two sessions on one token.
    if (m_life.phase() == Phase::lostWithPortal && m_pendingRound == 0)
        start();
}

void PortalGlobalShortcuts::frontEndChanged()
{
    // Only updates the phase: it starts nothing, and m_frontEnd is counted in portalLost.
    m_life.frontEndChanged();
    publish();
}

bool PortalGlobalShortcuts::isActive(const QString& id) const
{
    std::lock_guard lock(m_lock);
    return m_active.contains(id);
}

QMap<QString, QString> PortalGlobalShortcuts::triggers() const
{
    // The caller gets a copy made under the lock and may keep it.
    std::lock_guard lock(m_lock);
    return m_triggers;
}

void PortalGlobalShortcuts::takeTriggers(const QList<PortalShortcut>& shortcuts)
{
    {
        std::lock_guard lock(m_lock);
        for (const PortalShortcut& shortcut : shortcuts) {
            // A shortcut without a description of its key is stored with an empty text; ids that
            // the list lacks keep their entry.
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
    // One helper for both directions, because a disconnect takes effect only with the same
    // arguments as its connect.
    const auto apply = [&](const QString& path, const QString& iface, const char* name, const char* slot) {
        if (on)
            m_bus.connect(requestService, path, iface, QString::fromLatin1(name), this, slot);
        else
            m_bus.disconnect(requestService, path, iface, QString::fromLatin1(name), this, slot);
    };
    // These three come from the portal's shared path, so the slots must check the session named in
    // the message. Closed comes from the session's own path.
    apply(portalPath, interface, "Activated", SLOT(onActivated(QDBusMessage)));
    apply(portalPath, interface, "Deactivated", SLOT(onDeactivated(QDBusMessage)));
    apply(portalPath, interface, "ShortcutsChanged", SLOT(onShortcutsChanged(QDBusMessage)));
    apply(session, QStringLiteral("org.freedesktop.portal.Session"), "Closed", SLOT(onClosed(QDBusMessage)));
}

void PortalGlobalShortcuts::onClosed(const QDBusMessage& message)
{
    const QString session = message.path();
    if (session != m_session || m_session.isEmpty())
        return;
    // A portal that died is told by its names around the Closed (and the session made
    // again by whoever follows them); with the names kept, the desktop ended it.
    QTimer::singleShot(closedGrace, this, [this, session, round = m_life.round()] {
        // If portalLost() ran within the 500 ms, the round or phase has moved on and nothing is
        // done. Comparing the path is not enough, as the new session uses the same token and may
        // have the same path.
        if (session != m_session || !m_life.isCurrent(round) || m_life.phase() != Phase::active)
            return;
        subscribe(false);
        m_session.clear();
        QSet<QString> released;
        {
            std::lock_guard lock(m_lock);
            released.swap(m_active);
            m_triggers.clear();
        }
        for (const QString& id : std::as_const(released))
            emit deactivated(id);
        // No closeSession and no start() here: the session is already gone, and it stays ended
        // until someone starts it again.
        m_life.closedByDesktop();
        publish();
        emit triggersChanged();
    });
}

// Empty for a short message, another session, no session or an unknown id; the slots take that as
// a signal to ignore.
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
        // A repeated Activated without a Deactivated between is dropped, so listeners see one
        // press per hold.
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
        // Nothing is emitted for an id not held, for example one whose release was already
        // reported when its session was dropped.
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
    // Merges the new keys into those already known and tells listeners, even if the texts are the
    // same.
    takeTriggers(PortalShortcut::listFrom(arguments.at(1)));
}
