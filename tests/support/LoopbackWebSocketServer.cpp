/*
 * Runs a WebSocket server inside the test process and answers its clients from scripts. Each
 * accepted socket gets a fixed index into m_peers, and its signals carry that index to onMessage,
 * which records the frame and picks a reply. Connect scripts, replies and play() all end in run(),
 * which performs the actions in order and hands whatever follows a pause to a timer. All of it
 * depends on the event loop running in the server's thread.
 */
#include "support/LoopbackWebSocketServer.h"

#include "support/WaitUntil.h"

#include <QHostAddress>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

LoopbackWebSocketAction LoopbackWebSocketAction::text(const QString& text)
{
    LoopbackWebSocketAction action;
    action.kind = Kind::Text;
    action.data = text.toUtf8();
    return action;
}

LoopbackWebSocketAction LoopbackWebSocketAction::binary(const QByteArray& data)
{
    LoopbackWebSocketAction action;
    action.kind = Kind::Binary;
    action.data = data;
    return action;
}

LoopbackWebSocketAction LoopbackWebSocketAction::close(QWebSocketProtocol::CloseCode code, const QString& reason)
{
    LoopbackWebSocketAction action;
    action.kind = Kind::Close;
    action.closeCode = code;
    action.closeReason = reason;
    return action;
}

LoopbackWebSocketAction LoopbackWebSocketAction::wait(std::chrono::milliseconds duration)
{
    LoopbackWebSocketAction action;
    action.kind = Kind::Wait;
    action.pause = duration;
    return action;
}

LoopbackWebSocketAction LoopbackWebSocketAction::drop()
{
    LoopbackWebSocketAction action;
    action.kind = Kind::Drop;
    return action;
}

LoopbackWebSocketServer::LoopbackWebSocketServer(QObject* parent)
    : QObject(parent)
    , m_server(new QWebSocketServer(QStringLiteral("loopback"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &LoopbackWebSocketServer::onNewConnection);
    // Port 0 lets the system pick a free port. It is read back and kept, so url() gives the same
    // address even after stop().
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("LoopbackWebSocketServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
    m_port = m_server->serverPort();
}

LoopbackWebSocketServer::~LoopbackWebSocketServer()
{
    stop();
}

QUrl LoopbackWebSocketServer::url(const QString& path) const
{
    // The path goes in last, so a percent escape in it such as %20 is not taken for a placeholder.
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2")
                    .arg(m_port)
                    .arg(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
}

void LoopbackWebSocketServer::setOnConnect(LoopbackWebSocketScript script)
{
    m_onConnect = std::move(script);
}

void LoopbackWebSocketServer::enqueueReplies(LoopbackWebSocketScript script)
{
    m_queue.push_back(std::move(script));
}

void LoopbackWebSocketServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void LoopbackWebSocketServer::play(LoopbackWebSocketScript script, std::optional<int> connection)
{
    // Without an index the newest peer is meant; with no peers that gives -1 and the script is
    // dropped.
    const int index = connection.value_or(int(m_peers.size()) - 1);
    if (index >= 0 && index < m_peers.size())
        run(index, std::move(script));
}

std::optional<QWebSocketProtocol::CloseCode> LoopbackWebSocketServer::clientCloseCode(int connection) const
{
    return connection >= 0 && connection < m_peers.size() ? m_peers[connection].closeCode : std::nullopt;
}

bool LoopbackWebSocketServer::isConnected(int connection) const
{
    return connection >= 0 && connection < m_peers.size() && !m_peers[connection].disconnected;
}

bool LoopbackWebSocketServer::waitForConnections(int count, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return connectionCount() >= count; }, timeout);
}

bool LoopbackWebSocketServer::waitForMessages(qsizetype count, std::chrono::milliseconds timeout)
{
    // Counts all messages since construction, not new ones: after waiting for 1, the next message
    // needs a wait for 2.
    return waitUntil([&] { return m_messages.size() >= count; }, timeout);
}

bool LoopbackWebSocketServer::waitForDisconnect(int connection, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return connection < m_peers.size() && m_peers[connection].disconnected; }, timeout);
}

void LoopbackWebSocketServer::stop()
{
    m_server->close();
    // Deletes the sockets at once but keeps the peers, so indexes stay valid and a second call, as
    // from the destructor, finds null pointers to skip.
    for (Peer& peer : m_peers) {
        if (peer.socket) {
            peer.socket->abort();
            delete peer.socket.data();
        }
        peer.disconnected = true;
    }
}

void LoopbackWebSocketServer::onNewConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // The handlers capture the index, not a Peer reference, because a later append may move
        // the list's elements.
        const int index = int(m_peers.size());
        m_peers.append(Peer{socket, false, std::nullopt});
        m_handshakes.append(Handshake{socket->requestUrl(), socket->request()});
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, index](const QString& text) { onMessage(index, false, text.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, index](const QByteArray& data) { onMessage(index, true, data); });
        connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
            Peer& peer = m_peers[index];
            peer.disconnected = true;
            peer.closeCode = socket->closeCode();
            // Deferred because the socket is still emitting the signal that led here.
            socket->deleteLater();
        });
        // Passed as a copy, so the next client gets the same script.
        if (!m_onConnect.isEmpty())
            run(index, m_onConnect);
    }
}

void LoopbackWebSocketServer::onMessage(int connection, bool binary, const QByteArray& data)
{
    const LoopbackWebSocketMessage message{connection, binary, data};
    // Recorded and announced before a reply is chosen, so a directly connected slot can still
    // queue the answer to this very message.
    m_messages.append(message);
    emit messageReceived(message);
    LoopbackWebSocketScript script;
    // While a handler is set the queue is left untouched. A queued empty list is used up as well
    // and leaves one message unanswered.
    if (m_handler) {
        script = m_handler(message);
    } else if (!m_queue.empty()) {
        script = std::move(m_queue.front());
        m_queue.pop_front();
    }
    if (!script.isEmpty())
        run(connection, std::move(script));
}

void LoopbackWebSocketServer::run(int connection, LoopbackWebSocketScript script)
{
    while (!script.isEmpty()) {
        // Looked up anew for each action, as the one before may have ended the connection; the
        // remaining actions are then discarded.
        QWebSocket* socket = m_peers[connection].socket;
        if (!socket || m_peers[connection].disconnected)
            return;
        const LoopbackWebSocketAction action = script.takeFirst();
        switch (action.kind) {
        case LoopbackWebSocketAction::Kind::Text:
            socket->sendTextMessage(QString::fromUtf8(action.data));
            break;
        case LoopbackWebSocketAction::Kind::Binary:
            socket->sendBinaryMessage(action.data);
            break;
        case LoopbackWebSocketAction::Kind::Close:
            socket->close(action.closeCode, action.closeReason);
            break;
        case LoopbackWebSocketAction::Kind::Drop:
            socket->abort();
            break;
        case LoopbackWebSocketAction::Kind::Wait:
            // The remaining actions move into the timer: for wait 20 ms, text, close, the last two
            // run in a later call. Messages arriving meanwhile start their own scripts, which may
            // overtake this one. With this as context, nothing fires after the server is
            // destroyed.
            QTimer::singleShot(action.pause, this, [this, connection, rest = std::move(script)]() mutable {
                run(connection, std::move(rest));
            });
            return;
        }
    }
}
