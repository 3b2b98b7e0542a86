/*
 * Sends a paste chord as key events through the RemoteDesktop portal. The blocking portal calls of
 * a start run on a starter thread, while paste coroutines await signals and D-Bus replies. A paste
 * calls ensureSession, which launches runStart when no starter is busy; runStart gets a session
 * from startOnce and publishes it under m_lock together with the state of m_life. The paste then
 * presses the keys in order and releases them in reverse. A session can be lost while its
 * successor is being made, so each start remembers its round and drops a result that is no longer
 * current.
 */
#include "platform/wayland/PortalSyntheticKeys.h"

#include "platform/input/InjectedKeyRegistry.h"
#include "platform/PrivateFiles.h"
#include "platform/input/TerminalPasteKey.h"
#include "platform/wayland/PortalRegistry.h"
#include "platform/wayland/PortalRequest.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <vector>

// Lives on the keys' thread; emitted there (queued from the starter's thread), so a paste
// that looked at the state and then awaits a signal misses none.
class PortalKeysSignals final : public QObject {
    Q_OBJECT
signals:
    // Says only that a start is over, with or without a session; a listener has to read state()
    // for the outcome.
    void startEnded();
    void pasteEnded();
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms still to go counts as 1 ms and not as expired; a deadline already past
// gives 0, never a negative wait.
std::chrono::milliseconds left(SteadyClock::time_point until)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()));
}

const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// Evdev codes, as NotifyKeyboardKeycode takes them; they name key positions, not characters.
constexpr int leftControl = 29;
constexpr int leftShift = 42;
constexpr int leftAlt = 56;
constexpr int keyV = 47;
constexpr uint keyboardDevice = 1;
// Kept until the user revokes it.
constexpr uint persistUntilRevoked = 2;
constexpr qint64 tokenLimit = 4096;
// Longer than one paste's wait for the clipboard's way.
constexpr std::chrono::seconds refusalHeard {15};

using Refusal = PortalSessionLife::Refusal;

} // namespace

// The signals object is created here and so belongs to the constructing thread, which is where
// queued signals are delivered.
PortalSyntheticKeys::PortalSyntheticKeys(QDBusConnection bus, QString restoreTokenPath,
                                         std::shared_ptr<InjectedKeyRegistry> injected, Options options)
    : m_bus(std::move(bus)), m_tokenPath(std::move(restoreTokenPath)), m_injected(std::move(injected)),
      m_options(options), m_signals(std::make_unique<PortalKeysSignals>())
{
}

PortalSyntheticKeys::PortalSyntheticKeys(QDBusConnection bus, QString restoreTokenPath,
                                         std::shared_ptr<InjectedKeyRegistry> injected)
    : PortalSyntheticKeys(std::move(bus), std::move(restoreTokenPath), std::move(injected), Options {})
{
}

PortalSyntheticKeys::~PortalSyntheticKeys()
{
    // runStart works on members through `this`, so it has to end before they are destroyed. A
    // start still waiting for the desktop's answer holds the destructor until its call returns.
    if (m_starter.joinable())
        m_starter.join();
    std::lock_guard lock(m_lock);
    // Read after the join, so a session that the starter published during the wait is closed too.
    PortalRequest::closeSession(m_bus, m_session);
}

QString PortalSyntheticKeys::stateName(State state)
{
    switch (state) {
    case State::idle: return QStringLiteral("idle");
    case State::starting: return QStringLiteral("starting");
    case State::started: return QStringLiteral("started");
    case State::refused: return QStringLiteral("refused");
    case State::cancelled: return QStringLiteral("cancelled");
    case State::timedOut: return QStringLiteral("timedOut");
    case State::failed: return QStringLiteral("failed");
    case State::appIdRequired: return QStringLiteral("appIdRequired");
    case State::unavailable: return QStringLiteral("unavailable");
    case State::endedByDesktop: return QStringLiteral("endedByDesktop");
    }
    return QStringLiteral("failed");
}

// Folds the life's phase into one State; the reason of a refusal is looked at only in the phase
// refused, where it picks between the user's answer, a missing portal, a time-out and the rest.
PortalSyntheticKeys::State PortalSyntheticKeys::state() const
{
    std::lock_guard lock(m_lock);
    using Phase = PortalSessionLife::Phase;
    switch (m_life.phase()) {
    case Phase::none: return State::idle;
    case Phase::registering:
    case Phase::creating:
    case Phase::recovering: return State::starting;
    case Phase::active: return State::started;
    case Phase::endedByDesktop: return State::endedByDesktop;
    // Still away: asked again on the portal's return and its schedule.
    case Phase::lostWithPortal: return State::failed;
    case Phase::refused: break;
    }
    switch (m_life.refusal()) {
    case Refusal::byUser: return State::refused;
    case Refusal::cancelled: return State::cancelled;
    case Refusal::appIdUnknown: return State::appIdRequired;
    case Refusal::missing: return State::unavailable;
    case Refusal::timedOut: return State::timedOut;
    case Refusal::none:
    case Refusal::failed: break;
    }
    return State::failed;
}

// Hands out a copy taken under the lock: it is consistent in itself but does not follow later
// changes.
PortalSessionLife PortalSyntheticKeys::life() const
{
    std::lock_guard lock(m_lock);
    return m_life;
}

QString PortalSyntheticKeys::sessionPath() const
{
    std::lock_guard lock(m_lock);
    return m_session;
}

void PortalSyntheticKeys::sessionLost()
{
    {
        std::lock_guard lock(m_lock);
        // A front end that lives on still keeps it.
        PortalRequest::closeSession(m_bus, std::exchange(m_session, QString()));
        m_clipboardEnabled = false;
        m_life.portalLost();
        if (!m_life.isLostWithPortal())
            return;
    }
    // Called after the block has released m_lock, because ensureSession takes it again and
    // std::mutex is not recursive. The zero wait leaves the start to the background.
    ensureSession(std::chrono::milliseconds(0));
}

void PortalSyntheticKeys::sessionEndedByDesktop(const QString& session)
{
    std::lock_guard lock(m_lock);
    // A late notice may name a session that has been replaced, and must not end the newer one. The
    // test for empty is needed as well: m_session is empty while there is no session, and an empty
    // name would match it.
    if (session.isEmpty() || session != m_session)
        return;
    // The session is only forgotten, without closeSession, since the desktop has already ended it.
    m_session.clear();
    m_clipboardEnabled = false;
    m_life.closedByDesktop();
    m_changed.notify_all();
}

void PortalSyntheticKeys::frontEndChanged()
{
    std::lock_guard lock(m_lock);
    m_life.frontEndChanged();
}

bool PortalSyntheticKeys::lostWithPortal() const
{
    std::lock_guard lock(m_lock);
    return m_life.isLostWithPortal();
}

bool PortalSyntheticKeys::ensureSession(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_lock);
    // Two conditions: the life must want a start, and no starter may be at work. A busy starter
    // needs no second thread, because runStart loops when its round is outdated and the life is
    // still making a session.
    if (m_life.start() && !m_starterBusy) {
        // One that is not busy has ended or is about to: its join is immediate.
        if (m_starter.joinable()) {
            // Assigning to a std::thread that is still joinable terminates the program, so the
            // finished one is joined first.
            lock.unlock();
            m_starter.join();
            lock.lock();
        }
        m_starterBusy = true;
        m_starter = std::thread([this] { runStart(); });
    }
    // Waits for the making to end, not for success: a refusal ends it too, hence the separate look
    // at the phase below. A wait of 0 answers at once with the phase as it stands.
    m_changed.wait_for(lock, wait, [this] { return !m_life.isMaking(); });
    return m_life.phase() == PortalSessionLife::Phase::active;
}

// Body of the starter thread. m_lock is held only to read the round and to publish the result, not
// during the portal calls, so state() and sessionLost() do not wait behind an open dialog. If the
// session is lost while startOnce runs, isCurrent(round) turns false, the new session is closed,
// and the loop goes again if one is still wanted.
void PortalSyntheticKeys::runStart()
{
    for (;;) {
        quint64 round = 0;
        {
            std::lock_guard lock(m_lock);
            round = m_life.round();
        }
        // The app id first: a front end that refused it is asked nothing more.
        PortalRegistry::waitReady(m_bus, PortalRegistry::deadline);
        const bool appIdRefused = PortalRegistry::outcome(m_bus) == PortalRegistry::Outcome::refused;
        // Stands as the result when startOnce is skipped, with an empty session path.
        StartResult result {Refusal::appIdUnknown, {}};
        if (!appIdRefused) {
            {
                std::lock_guard lock(m_lock);
                // The round may have been outdated during the wait for the registration; then this
                // pass must not move the newer round forward.
                if (m_life.isCurrent(round))
                    m_life.registered();
            }
            result = startOnce();
        }
        std::unique_lock lock(m_lock);
        if (!m_life.isCurrent(round)) {
            // Lost or closed while it was being made: what it brought is dropped.
            PortalRequest::closeSession(m_bus, result.session);
            if (m_life.isMaking())
                continue;
        } else if (appIdRefused) {
            m_life.registerRefused();
        } else if (result.refusal == Refusal::none) {
            m_life.created();
            m_session = result.session;
            m_clipboardEnabled = result.clipboard;
            m_clipboardReach = result.clipboardReach;
        } else {
            m_life.answered(result.refusal);
        }
        // Only a refusal sets this time, which clipboardReach compares with refusalHeard.
        if (m_life.phase() == PortalSessionLife::Phase::refused)
            m_answeredAt = SteadyClock::now();
        // Cleared in the same locked step that publishes the result, so ensureSession sees either
        // a busy starter or its outcome, nothing in between.
        m_starterBusy = false;
        m_changed.notify_all();
        // m_signals is still there, because the destructor joins this thread before the members
        // go.
        QMetaObject::invokeMethod(m_signals.get(), &PortalKeysSignals::startEnded, Qt::QueuedConnection);
        return;
    }
}

// Runs CreateSession, SelectDevices, RequestClipboard if wanted, and Start, in that order, each
// waiting for its answer. A later step that fails closes the session here, so a failed result
// carries no path for the caller to clean up.
PortalSyntheticKeys::StartResult PortalSyntheticKeys::startOnce()
{
    const QString sessionToken = PortalRequest::newToken();
    const PortalResponse created =
        PortalRequest::call(m_bus, remoteDesktop, QStringLiteral("CreateSession"), {},
                            {{QStringLiteral("session_handle_token"), sessionToken}}, m_options.startDeadline);
    if (!created.ok())
        return {PortalSessionLife::refusalOf(created), {}};
    const QVariant handle = created.results.value(QStringLiteral("session_handle"));
    // The handle is accepted both as an object path and as a plain string.
    const QString session = handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                                 : handle.toString();
    if (session.isEmpty())
        return {Refusal::failed, {}};
    QVariantMap select {{QStringLiteral("types"), keyboardDevice}, {QStringLiteral("persist_mode"), persistUntilRevoked}};
    // A file that cannot be read or holds only blanks leaves the option out, and the start goes on
    // without a token.
    if (const auto token = PrivateFiles::readRegularFile(m_tokenPath, tokenLimit); token && !token->trimmed().isEmpty())
        select.insert(QStringLiteral("restore_token"), QString::fromUtf8(token->trimmed()));
    const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(session));
    const PortalResponse selected = PortalRequest::call(m_bus, remoteDesktop, QStringLiteral("SelectDevices"),
                                                        {sessionPath}, select, m_options.startDeadline);
    if (!selected.ok()) {
        PortalRequest::closeSession(m_bus, session);
        return {PortalSessionLife::refusalOf(selected), {}};
    }
    // Only before Start; a portal without the Clipboard interface answers with an error.
    bool clipboardRequested = false;
    PasteboardReach clipboardReach = PasteboardReach::noSession;
    if (m_options.requestClipboard) {
        QDBusMessage request = QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::service),
                                                              QString::fromLatin1(PortalRequest::path),
                                                              QStringLiteral("org.freedesktop.portal.Clipboard"),
                                                              QStringLiteral("RequestClipboard"));
        request.setArguments({sessionPath, QVariantMap()});
        // The direct reply is the whole answer, so the short keyDeadline (1 s by default) bounds
        // it and not the start's 60 s. An error does not stop the start, since the keys can do
        // without the clipboard.
        const QDBusMessage reply = m_bus.call(request, QDBus::Block, int(m_options.keyDeadline.count()));
        clipboardRequested = reply.type() == QDBusMessage::ReplyMessage;
        // A portal without the interface does not know the call; any other error refused it.
        if (!clipboardRequested)
            clipboardReach = PortalRequest::namesMissingInterface(reply.errorName()) ? PasteboardReach::portalMissing
                                                                                     : PasteboardReach::portalRefused;
    }
    const PortalResponse started = PortalRequest::call(m_bus, remoteDesktop, QStringLiteral("Start"),
                                                       {sessionPath, QString()}, {}, m_options.startDeadline);
    if (!started.ok()) {
        PortalRequest::closeSession(m_bus, session);
        return {PortalSessionLife::refusalOf(started), {}};
    }
    // A new token replaces the stored one; an answer without a token leaves the file as it was.
    if (const QString token = started.results.value(QStringLiteral("restore_token")).toString(); !token.isEmpty()) {
        PrivateFiles::ensureFolder(QFileInfo(m_tokenPath).absolutePath());
        PrivateFiles::writeAtomically(m_tokenPath, token.toUtf8());
    }
    // An accepted request is not enough: the answer to Start must also report the clipboard as
    // enabled, otherwise the reach is portalDisabled. A failed request keeps the portalMissing or
    // portalRefused set above.
    const bool enabled = clipboardRequested && started.results.value(QStringLiteral("clipboard_enabled")).toBool();
    if (clipboardRequested)
        clipboardReach = enabled ? PasteboardReach::reaches : PasteboardReach::portalDisabled;
    return {Refusal::none, session, enabled, clipboardReach};
}

PasteboardReach PortalSyntheticKeys::clipboardReach()
{
    {
        std::lock_guard lock(m_lock);
        if (m_life.phase() == PortalSessionLife::Phase::active)
            return m_clipboardReach;
        if (m_life.isMaking())
            return PasteboardReach::starting;
    }
    const auto refusedReach = [](const PortalSessionLife& life) {
        if (life.refusal() == Refusal::appIdUnknown)
            return PasteboardReach::appIdUnknown;
        if (life.refusal() == Refusal::byUser || life.refusal() == Refusal::cancelled)
            return PasteboardReach::remoteControlRefused;
        return PasteboardReach::noSession;
    };
    {
        // The same paste asks once: a refusal it just heard is its answer.
        std::lock_guard lock(m_lock);
        // A dialog declined 4 s ago is answered from memory; 20 s after it, the 15 s have passed
        // and the code goes on to ensureSession.
        if (m_life.phase() == PortalSessionLife::Phase::refused && SteadyClock::now() - m_answeredAt < refusalHeard)
            return refusedReach(m_life);
    }
    // As a paste would: a session not there is asked for again, unless nothing can be asked.
    if (!ensureSession(std::chrono::milliseconds(0)) && !life().isMaking())
        return life().phase() == PortalSessionLife::Phase::refused ? refusedReach(life()) : PasteboardReach::noSession;
    // The start may have ended since ensureSession returned; the stored reach is then read by
    // calling this method once more, with m_lock free.
    return life().phase() == PortalSessionLife::Phase::active ? clipboardReach() : PasteboardReach::starting;
}

std::optional<QString> PortalSyntheticKeys::clipboardSession() const
{
    std::lock_guard lock(m_lock);
    if (m_life.phase() != PortalSessionLife::Phase::active || !m_clipboardEnabled || m_session.isEmpty())
        return std::nullopt;
    return m_session;
}

// The parameters are taken by value because the coroutine's frame must own them: references could
// dangle once it is suspended.
QCoro::Task<bool> PortalSyntheticKeys::sendKey(QDBusConnection bus, QString session,
                                               std::shared_ptr<InjectedKeyRegistry> injected, int evdevCode, bool press,
                                               std::chrono::milliseconds timeout)
{
    if (session.isEmpty())
        co_return false;
    // Announced before the call and not after its reply, since the key event may arrive earlier
    // than the reply.
    if (injected)
        injected->announce(std::uint32_t(evdevCode), press);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::service),
                                                       QString::fromLatin1(PortalRequest::path), remoteDesktop,
                                                       QStringLiteral("NotifyKeyboardKeycode"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), evdevCode, uint(press ? 1 : 0)});
    // The bus ends the call with an error at the time-out.
    QDBusPendingCall pending = bus.asyncCall(call, int(std::max<qint64>(1, timeout.count())));
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<bool> PortalSyntheticKeys::sendPaste(std::optional<QString> windowClass, std::chrono::milliseconds budget)
{
    const SteadyClock::time_point deadline = SteadyClock::now() + budget;
    // Becomes null when the keys are destroyed. After each co_await it has to be tested before a
    // member is touched.
    const QPointer<PortalKeysSignals> alive(m_signals.get());
    const PasteChord chord = TerminalPasteKey::forWindowClass(windowClass);
    if (chord == PasteChord::none)
        co_return false;
    // The keys of two pastes would interleave.
    while (m_pasting) {
        if (left(deadline).count() == 0)
            co_return false;
        // One pasteEnded can resume several waiting pastes: the first takes m_pasting, the others
        // find it set again and wait on with what is left of their own budgets.
        co_await qCoro(alive.data(), &PortalKeysSignals::pasteEnded, left(deadline));
        if (!alive)
            co_return false;
    }
    // No co_await lies between the loop's last look at the flag and this line, so on the one
    // thread no other paste can slip in.
    m_pasting = true;
    const bool pasted = co_await paste(chord, deadline);
    if (!alive)
        co_return pasted;
    // Cleared before the signal, because a waiting paste tests the flag when the signal resumes
    // it.
    m_pasting = false;
    emit m_signals->pasteEnded();
    co_return pasted;
}

QCoro::Task<bool> PortalSyntheticKeys::paste(PasteChord chord, std::chrono::steady_clock::time_point deadline)
{
    const QPointer<PortalKeysSignals> alive(m_signals.get());
    // A session still starting (a consent dialog, a portal coming back) is waited for within
    // the paste's wait and its budget.
    ensureSession(std::chrono::milliseconds(0));
    // With 4 s of budget left and a pasteWait of 10 s the session gets 4 s; with 30 s left it gets
    // 10 s.
    const SteadyClock::time_point sessionBy = std::min(deadline, SteadyClock::now() + m_options.pasteWait);
    for (State now = state(); now != State::started; now = state()) {
        if (now != State::starting || left(sessionBy).count() == 0)
            co_return false;
        // Returns on the signal or on the time-out alike, so the loop reads the state again to
        // tell which it was.
        co_await qCoro(alive.data(), &PortalKeysSignals::startEnded, left(sessionBy));
        if (!alive)
            co_return false;
    }
    // Copies for the key calls below: the object may be destroyed during any of those awaits, and
    // the releases must still go out.
    const QString session = sessionPath();
    const QDBusConnection bus = m_bus;
    const std::shared_ptr<InjectedKeyRegistry> injected = m_injected;
    const std::chrono::milliseconds keyDeadline = m_options.keyDeadline;
    // Modifiers come first and V last: controlShiftV presses 29, 42, 47 and releases 47, 42, 29.
    std::vector<int> keys {leftControl};
    if (chord == PasteChord::controlShiftV)
        keys.push_back(leftShift);
    if (chord == PasteChord::controlAltV)
        keys.push_back(leftAlt);
    keys.push_back(keyV);
    std::vector<int> pressed;
    bool ok = true;
    // A press that failed only because the budget cut its wait says nothing of the session.
    bool cutShort = false;
    for (const int key : keys) {
        const std::chrono::milliseconds wait = std::min(keyDeadline, left(deadline));
        if (wait.count() == 0) {
            ok = false;
            cutShort = true;
            break;
        }
        // A press whose answer was lost may still have reached the desktop.
        pressed.push_back(key);
        if (!co_await sendKey(bus, session, injected, key, true, wait)) {
            ok = false;
            // With 300 ms of budget left and a keyDeadline of 1 s, the wait was 300 ms and the
            // failure is put down to the budget; a failure with the full 1 s allowed counts
            // against the session.
            cutShort = wait < keyDeadline;
            break;
        }
    }
    // Every key pressed goes up again, whatever failed before and however little is left of
    // the budget (a release pastes nothing), also when the keys are gone meanwhile.
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        const bool released = co_await sendKey(bus, session, injected, *it, false, keyDeadline);
        // A release has the full keyDeadline, so its failure does speak against the session and
        // takes back the excuse of a short budget.
        cutShort = cutShort && released;
        ok = released && ok;
    }
    // alive must be tested before m_lock is taken, which is a member itself.
    if (!alive || ok || cutShort)
        co_return ok;
    // The session may have been closed by the desktop: the next paste starts anew.
    std::lock_guard lock(m_lock);
    // The session may have been replaced during the awaits; only the one these keys went to is
    // given up.
    if (m_session == session) {
        m_life.close();
        m_session.clear();
        m_clipboardEnabled = false;
    }
    co_return false;
}

#include "PortalSyntheticKeys.moc"
