/*
 * Wraps a QWebSocket for coroutines: its signals move one state from idle through connecting and
 * open to ended and fill an inbox, while senders and receivers sleep on shared waiters. The first
 * failure is kept and later ones are ignored. Wake-ups go to all waiters through the event loop,
 * and each rechecks its own condition. open() must come first, since sending or receiving on an
 * idle socket throws.
 */
#include "speech/live/StreamingSocket.h"

#include "llm/client/CancellationToken.h"
#include "speech/SpeechTranscriptionError.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

namespace {

// How long a socket that is still closing may take to finish its close handshake after
// its owner is gone.
constexpr int lingerMs = 5000;

SpeechSystemError networkError(QString description, int code)
{
    return SpeechSystemError(SpeechSystemError::Domain::network, std::move(description), code);
}

} // namespace

StreamingSocket::StreamingSocket(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    connect(m_socket, &QWebSocket::connected, this, &StreamingSocket::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &StreamingSocket::onDisconnected);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &StreamingSocket::onError);
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { onMessage(false, text.toUtf8()); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& data) { onMessage(true, data); });
}

StreamingSocket::~StreamingSocket()
{
    // Our slots go first, so that nothing the socket emits from here on reaches an object being
    // destroyed.
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    // Let a close handshake in progress reach the server instead of cutting it off.
    QWebSocket* socket = m_socket;
    // Without this the QObject destructor would delete the child socket and cut the handshake. The
    // socket now deletes itself once disconnected, or is aborted after 5 s; as the timer's context
    // it also takes the timer with it.
    socket->setParent(nullptr);
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(lingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

SpeechSystemError StreamingSocket::timedOutError()
{
    return networkError(QStringLiteral("The request timed out."), QAbstractSocket::SocketTimeoutError);
}

void StreamingSocket::open(const QNetworkRequest& request, std::chrono::milliseconds handshakeTimeout)
{
    if (m_state != State::idle)
        return;
    m_state = State::connecting;
    // Kept for error reports, without user info, query and fragment so that these do not end up in
    // them.
    m_address = request.url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    m_socket->open(request);
    watchHandshake(this, &m_clock, handshakeTimeout);
}

bool StreamingSocket::usesProxy() const
{
    const QNetworkProxy proxy = m_socket->proxy();
    // DefaultProxy defers to the application-wide proxy, so that one decides.
    if (proxy.type() == QNetworkProxy::DefaultProxy)
        return QNetworkProxy::applicationProxy().type() != QNetworkProxy::NoProxy;
    return proxy.type() != QNetworkProxy::NoProxy;
}

// Nobody awaits this, so the socket may be gone when the sleep ends; hence the QPointer. If the
// handshake finished in the meantime, handshakeTimedOut does nothing.
QCoro::Task<> StreamingSocket::watchHandshake(QPointer<StreamingSocket> socket, Clock* clock,
                                              std::chrono::milliseconds timeout)
{
    co_await clock->sleep(timeout);
    if (socket)
        socket->handshakeTimedOut();
}

// The flag is shared with the receive call that started the timer. It is cleared before the
// wake-up, so that call can start another timer if its deadline is still ahead.
QCoro::Task<> StreamingSocket::notifyAfter(QPointer<StreamingSocket> socket, Clock* clock, std::chrono::milliseconds delay,
                                           std::shared_ptr<bool> pending)
{
    co_await clock->sleep(delay);
    *pending = false;
    if (socket)
        socket->notifyWaiters();
}

void StreamingSocket::handshakeTimedOut()
{
    if (m_state != State::connecting)
        return;
    // Recorded before the abort, so that signals the abort causes cannot put another failure in
    // place of the timeout.
    end(connectionFailure(QStringLiteral("The WebSocket handshake timed out."), QAbstractSocket::SocketTimeoutError));
    m_socket->abort();
}

void StreamingSocket::onConnected()
{
    if (m_state != State::connecting)
        return;
    m_state = State::open;
    m_wasOpen = true;
    emit opened();
    notifyWaiters();
}

void StreamingSocket::onError()
{
    // close() has already recorded its failure; errors from the shutdown must not show up as the
    // reason in finished.
    if (m_closedByClient)
        return;
    m_socketErrorCode = int(m_socket->error());
    end(connectionFailure(m_socket->errorString(), int(m_socket->error())));
}

void StreamingSocket::onDisconnected()
{
    // Reached without a failure only when the server closed an otherwise healthy connection. Code
    // 1000 with the reason "bye" reads "(code 1000, bye)", and without a reason "(code 1000)".
    if (!m_ending->failure) {
        const QString reason = m_socket->closeReason();
        end(connectionFailure(QStringLiteral("The server closed the connection (code %1%2).")
                             .arg(int(m_socket->closeCode()))
                             .arg(reason.isEmpty() ? QString() : QStringLiteral(", ") + reason),
                         QAbstractSocket::RemoteHostClosedError));
    }
    // closed is emitted only if the handshake had succeeded; finished follows in either case.
    if (m_wasOpen)
        emit closed(int(m_socket->closeCode()));
    if (m_socketErrorCode)
        emit finished(QStringLiteral("QAbstractSocket"), *m_socketErrorCode);
    else
        emit finished(QString(), 0);
}

void StreamingSocket::onMessage(bool binary, const QByteArray& data)
{
    if (m_state == State::ended)
        return;
    m_inbox.push_back({binary, data});
    notifyWaiters();
}

SpeechSystemError StreamingSocket::connectionFailure(QString description, int code) const
{
    // Once open, the address was reached: a later drop is no question of the address.
    return SpeechSystemError(SpeechSystemError::Domain::network, std::move(description), code,
                             m_wasOpen ? QString() : m_address);
}

void StreamingSocket::end(const SpeechSystemError& failure)
{
    if (m_state == State::ended)
        return;
    m_state = State::ended;
    // Written into the shared Ending, which waiting coroutines hold too, so they can read the
    // failure after the socket is deleted.
    m_ending->failure = std::make_shared<SpeechSystemError>(failure);
    notifyWaiters();
}

void StreamingSocket::notifyWaiters()
{
    // Queued: waiters resume from the event loop, never inside QWebSocket's own signals.
    QMetaObject::invokeMethod(this, [this] { m_waiters.resumeAll(); }, Qt::QueuedConnection);
}

void StreamingSocket::throwFailure(const Ending& ending)
{
    if (ending.failure)
        throw *ending.failure;
    // No failure is recorded when the socket was never opened or was deleted before it ended.
    throw networkError(QStringLiteral("The WebSocket is not connected."), QAbstractSocket::UnknownSocketError);
}

void StreamingSocket::closeOn(const std::shared_ptr<CancellationToken>& cancellation)
{
    if (!cancellation)
        return;
    // A signal emitted before the connection below is made would not reach it, so an earlier
    // cancellation is handled here.
    if (cancellation->isCancelled()) {
        close();
        return;
    }
    connect(cancellation.get(), &CancellationToken::cancelled, this, [this] { close(); });
}

void StreamingSocket::close(QWebSocketProtocol::CloseCode code)
{
    if (m_closedByClient)
        return;
    m_closedByClient = true;
    // Saved because end() sets the state to ended, and the choice below needs the earlier one.
    const State state = m_state;
    end(networkError(QStringLiteral("The WebSocket was closed."), cancelledErrorCode));
    // The socket is asked as well, since it may still be connected after an earlier failure ended
    // our state. A connection still being made is aborted, as there is no WebSocket session to
    // close yet.
    if (state == State::open || m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->close(code);
    else if (state == State::connecting)
        m_socket->abort();
}

QCoro::Task<> StreamingSocket::waitUntilOpen()
{
    QPointer<StreamingSocket> self(this);
    const std::shared_ptr<const Ending> ending = m_ending;
    // self is tested before m_state, because after a resume this object may no longer exist.
    while (self && m_state == State::connecting)
        co_await m_waiters.wait();
    if (!self)
        throwFailure(*ending); // another waiter deleted the socket: `this` is gone
    if (m_state != State::open)
        throwFailure(*ending);
}

QCoro::Task<> StreamingSocket::sendText(QString text)
{
    co_await waitUntilOpen();
    m_socket->sendTextMessage(text);
    // Sending can itself bring the connection down; the caller then gets the failure instead of a
    // silent return.
    if (m_state != State::open)
        throwFailure(*m_ending);
}

QCoro::Task<> StreamingSocket::sendBinary(QByteArray data)
{
    co_await waitUntilOpen();
    m_socket->sendBinaryMessage(data);
    if (m_state != State::open)
        throwFailure(*m_ending);
}

QCoro::Task<std::optional<StreamingSocket::Message>> StreamingSocket::receive(std::optional<QDateTime> deadline)
{
    QPointer<StreamingSocket> self(this);
    const std::shared_ptr<const Ending> ending = m_ending;
    std::shared_ptr<bool> timerPending;
    while (self) {
        // The inbox comes before the state and the deadline: messages that arrived before the
        // connection ended are still handed out, and only then does the failure surface.
        if (!m_inbox.empty()) {
            Message message = std::move(m_inbox.front());
            m_inbox.pop_front();
            co_return message;
        }
        if (m_state == State::ended || m_state == State::idle)
            throwFailure(*ending);
        if (deadline) {
            // A passed deadline gives nothing rather than an exception. With 250 ms left one timer
            // starts; a wake-up after 100 ms with no message finds it pending and just waits
            // again.
            const qint64 left = m_clock.now().msecsTo(*deadline);
            if (left <= 0)
                co_return std::nullopt;
            // One timer at a time; another when a timer woke us a little early.
            if (!timerPending || !*timerPending) {
                timerPending = std::make_shared<bool>(true);
                notifyAfter(this, &m_clock, std::chrono::milliseconds(left), timerPending);
            }
        }
        co_await m_waiters.wait();
    }
    throwFailure(*ending); // another waiter deleted the socket: `this` is gone
}
