#include "platform/wayland/PortalSyntheticKeys.h"

#include "platform/input/InjectedKeyRegistry.h"
#include "platform/PrivateFiles.h"
#include "platform/input/TerminalPasteKey.h"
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
    void startEnded();
    void pasteEnded();
};

namespace {

using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds left(SteadyClock::time_point until)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()));
}

const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
constexpr int leftControl = 29;
constexpr int leftShift = 42;
constexpr int leftAlt = 56;
constexpr int keyV = 47;
constexpr uint keyboardDevice = 1;
// Kept until the user revokes it.
constexpr uint persistUntilRevoked = 2;
constexpr qint64 tokenLimit = 4096;

PortalSyntheticKeys::State stateFor(PortalResponse::Status status)
{
    switch (status) {
    case PortalResponse::Status::success: return PortalSyntheticKeys::State::started;
    case PortalResponse::Status::refused: return PortalSyntheticKeys::State::refused;
    case PortalResponse::Status::cancelled: return PortalSyntheticKeys::State::cancelled;
    case PortalResponse::Status::timedOut: return PortalSyntheticKeys::State::timedOut;
    case PortalResponse::Status::failed: return PortalSyntheticKeys::State::failed;
    case PortalResponse::Status::appIdRequired: return PortalSyntheticKeys::State::appIdRequired;
    }
    return PortalSyntheticKeys::State::failed;
}

// No portal front end, or one without the remote-desktop interface: nothing to ask.
bool namesMissingPortal(const PortalResponse& response)
{
    static const QStringList missing {QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                      QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                      QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                      QStringLiteral("org.freedesktop.DBus.Error.UnknownObject")};
    return response.status == PortalResponse::Status::failed && missing.contains(response.error);
}

void closeSession(const QDBusConnection& bus, const QString& session)
{
    if (session.isEmpty())
        return;
    QDBusConnection(bus).call(QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::service), session,
                                                             QStringLiteral("org.freedesktop.portal.Session"),
                                                             QStringLiteral("Close")),
                              QDBus::NoBlock);
}

} // namespace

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
    if (m_starter.joinable())
        m_starter.join();
    std::lock_guard lock(m_lock);
    closeSession(m_bus, m_session);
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
    }
    return QStringLiteral("failed");
}

PortalSyntheticKeys::State PortalSyntheticKeys::state() const
{
    std::lock_guard lock(m_lock);
    return m_state;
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
        m_recovering = true;
        if (m_state == State::starting) {
            m_stale = true;
            return;
        }
        // A front end that lives on still keeps it.
        closeSession(m_bus, std::exchange(m_session, QString()));
        m_state = State::idle;
    }
    ensureSession(std::chrono::milliseconds(0));
}

bool PortalSyntheticKeys::lostWithPortal() const
{
    std::lock_guard lock(m_lock);
    return m_recovering && m_state != State::started;
}

bool PortalSyntheticKeys::ensureSession(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_lock);
    if (m_state != State::started && m_state != State::starting) {
        if (m_starter.joinable()) {
            lock.unlock();
            m_starter.join();
            lock.lock();
        }
        m_state = State::starting;
        m_starter = std::thread([this] { runStart(); });
    }
    m_changed.wait_for(lock, wait, [this] { return m_state != State::starting; });
    return m_state == State::started;
}

void PortalSyntheticKeys::runStart()
{
    for (;;) {
        const auto [state, session, clipboard, clipboardReach] = startOnce();
        std::unique_lock lock(m_lock);
        if (std::exchange(m_stale, false)) {
            lock.unlock();
            closeSession(m_bus, session);
            continue;
        }
        m_state = state;
        // A front end whose backend is away answers "other", read as cancelled; one still
        // coming back may not be on the bus yet.
        if (m_recovering && (state == State::cancelled || state == State::unavailable))
            m_state = State::failed;
        m_recovering = m_recovering && state != State::started;
        m_session = session;
        m_clipboardEnabled = clipboard;
        m_clipboardReach = clipboardReach;
        m_changed.notify_all();
        QMetaObject::invokeMethod(m_signals.get(), &PortalKeysSignals::startEnded, Qt::QueuedConnection);
        return;
    }
}

PortalSyntheticKeys::StartResult PortalSyntheticKeys::startOnce()
{
    const QString sessionToken = PortalRequest::newToken();
    const PortalResponse created =
        PortalRequest::call(m_bus, remoteDesktop, QStringLiteral("CreateSession"), {},
                            {{QStringLiteral("session_handle_token"), sessionToken}}, m_options.startDeadline);
    if (!created.ok())
        return {namesMissingPortal(created) ? State::unavailable : stateFor(created.status), {}};
    const QVariant handle = created.results.value(QStringLiteral("session_handle"));
    const QString session = handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                                 : handle.toString();
    if (session.isEmpty())
        return {State::failed, {}};
    QVariantMap select {{QStringLiteral("types"), keyboardDevice}, {QStringLiteral("persist_mode"), persistUntilRevoked}};
    if (const auto token = PrivateFiles::readRegularFile(m_tokenPath, tokenLimit); token && !token->trimmed().isEmpty())
        select.insert(QStringLiteral("restore_token"), QString::fromUtf8(token->trimmed()));
    const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(session));
    const PortalResponse selected = PortalRequest::call(m_bus, remoteDesktop, QStringLiteral("SelectDevices"),
                                                        {sessionPath}, select, m_options.startDeadline);
    if (!selected.ok()) {
        closeSession(m_bus, session);
        return {stateFor(selected.status), {}};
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
        const QDBusMessage reply = m_bus.call(request, QDBus::Block, int(m_options.keyDeadline.count()));
        clipboardRequested = reply.type() == QDBusMessage::ReplyMessage;
        // A portal without the interface does not know the call; any other error refused it.
        static const QStringList unknown {QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                          QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                          QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                          QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")};
        if (!clipboardRequested)
            clipboardReach = unknown.contains(reply.errorName()) ? PasteboardReach::portalMissing : PasteboardReach::portalRefused;
    }
    const PortalResponse started = PortalRequest::call(m_bus, remoteDesktop, QStringLiteral("Start"),
                                                       {sessionPath, QString()}, {}, m_options.startDeadline);
    if (!started.ok()) {
        closeSession(m_bus, session);
        return {stateFor(started.status), {}};
    }
    if (const QString token = started.results.value(QStringLiteral("restore_token")).toString(); !token.isEmpty()) {
        PrivateFiles::ensureFolder(QFileInfo(m_tokenPath).absolutePath());
        PrivateFiles::writeAtomically(m_tokenPath, token.toUtf8());
    }
    const bool enabled = clipboardRequested && started.results.value(QStringLiteral("clipboard_enabled")).toBool();
    if (clipboardRequested)
        clipboardReach = enabled ? PasteboardReach::reaches : PasteboardReach::portalDisabled;
    return {State::started, session, enabled, clipboardReach};
}

PasteboardReach PortalSyntheticKeys::clipboardReach()
{
    {
        std::lock_guard lock(m_lock);
        if (m_state == State::started)
            return m_clipboardReach;
        if (m_state == State::starting)
            return PasteboardReach::starting;
    }
    // As a paste would: a session not there is asked for again.
    ensureSession(std::chrono::milliseconds(0));
    return PasteboardReach::starting;
}

std::optional<QString> PortalSyntheticKeys::clipboardSession() const
{
    std::lock_guard lock(m_lock);
    if (m_state != State::started || !m_clipboardEnabled || m_session.isEmpty())
        return std::nullopt;
    return m_session;
}

QCoro::Task<bool> PortalSyntheticKeys::sendKey(QDBusConnection bus, QString session,
                                               std::shared_ptr<InjectedKeyRegistry> injected, int evdevCode, bool press,
                                               std::chrono::milliseconds timeout)
{
    if (session.isEmpty())
        co_return false;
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
    const QPointer<PortalKeysSignals> alive(m_signals.get());
    const PasteChord chord = TerminalPasteKey::forWindowClass(windowClass);
    if (chord == PasteChord::none)
        co_return false;
    // The keys of two pastes would interleave.
    while (m_pasting) {
        if (left(deadline).count() == 0)
            co_return false;
        co_await qCoro(alive.data(), &PortalKeysSignals::pasteEnded, left(deadline));
        if (!alive)
            co_return false;
    }
    m_pasting = true;
    const bool pasted = co_await paste(chord, deadline);
    if (!alive)
        co_return pasted;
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
    const SteadyClock::time_point sessionBy = std::min(deadline, SteadyClock::now() + m_options.pasteWait);
    for (State now = state(); now != State::started; now = state()) {
        if (now != State::starting || left(sessionBy).count() == 0)
            co_return false;
        co_await qCoro(alive.data(), &PortalKeysSignals::startEnded, left(sessionBy));
        if (!alive)
            co_return false;
    }
    const QString session = sessionPath();
    const QDBusConnection bus = m_bus;
    const std::shared_ptr<InjectedKeyRegistry> injected = m_injected;
    const std::chrono::milliseconds keyDeadline = m_options.keyDeadline;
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
            cutShort = wait < keyDeadline;
            break;
        }
    }
    // Every key pressed goes up again, whatever failed before and however little is left of
    // the budget (a release pastes nothing), also when the keys are gone meanwhile.
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        const bool released = co_await sendKey(bus, session, injected, *it, false, keyDeadline);
        cutShort = cutShort && released;
        ok = released && ok;
    }
    if (!alive || ok || cutShort)
        co_return ok;
    // The session may have been closed by the desktop: the next paste starts anew.
    std::lock_guard lock(m_lock);
    if (m_session == session) {
        m_state = State::idle;
        m_session.clear();
        m_clipboardEnabled = false;
    }
    co_return false;
}

#include "PortalSyntheticKeys.moc"
