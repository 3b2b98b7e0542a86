#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebSocketProtocol>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QWebSocket;
class QWebSocketServer;

// A real WebSocket server on 127.0.0.1 (a free port, plain ws) for tests. It records the
// handshake and every frame a client sends, and plays scripted actions back.
//
//     LoopbackWebSocketServer server;
//     server.setOnConnect({LoopbackWebSocketAction::text(R"({"type":"session.created"})")});
//     server.enqueueReplies({LoopbackWebSocketAction::binary(frame),
//                            LoopbackWebSocketAction::close(QWebSocketProtocol::CloseCodeNormal)});
//     client.open(server.url("/api/v3/sauc"));
//     ASSERT_TRUE(server.waitForMessages(1));
//
// What answers a client message: the handler when one is set; otherwise the next queued
// reply list; otherwise nothing (silence). Actions of one list run in order; `wait`
// pauses between them. A handshake that must fail with an HTTP status is easiest to
// script on LoopbackHttpServer, which answers the upgrade request like any other.

struct LoopbackWebSocketMessage {
    int connection = 0;   // index of the connection, in accept order
    bool binary = false;
    QByteArray data;      // UTF-8 for text frames

    QString text() const { return QString::fromUtf8(data); }
};

struct LoopbackWebSocketAction {
    enum class Kind { Text, Binary, Close, Wait, Drop };
    Kind kind = Kind::Text;
    QByteArray data;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
    QString closeReason;
    std::chrono::milliseconds pause{0};

    static LoopbackWebSocketAction text(const QString& text);
    static LoopbackWebSocketAction binary(const QByteArray& data);
    // A close handshake with this code and reason.
    static LoopbackWebSocketAction close(QWebSocketProtocol::CloseCode code, const QString& reason = {});
    // Pauses before the next action.
    static LoopbackWebSocketAction wait(std::chrono::milliseconds duration);
    // Drops the TCP connection without a close frame.
    static LoopbackWebSocketAction drop();
};

using LoopbackWebSocketScript = QList<LoopbackWebSocketAction>;

class LoopbackWebSocketServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<LoopbackWebSocketScript(const LoopbackWebSocketMessage&)>;

    struct Handshake {
        QUrl url;                       // as requested, path and query included
        QNetworkRequest request;        // headers of the upgrade request
        QByteArray header(const QByteArray& name) const { return request.rawHeader(name); }
    };

    explicit LoopbackWebSocketServer(QObject* parent = nullptr);
    ~LoopbackWebSocketServer() override;

    quint16 port() const { return m_port; }
    // "ws://127.0.0.1:<port><path>"
    QUrl url(const QString& path = QStringLiteral("/")) const;

    // Played to every client right after its handshake.
    void setOnConnect(LoopbackWebSocketScript script);
    // One list per incoming message, in order.
    void enqueueReplies(LoopbackWebSocketScript script);
    void setHandler(Handler handler);

    // Runs actions now on the latest connection (or the given one).
    void play(LoopbackWebSocketScript script, std::optional<int> connection = std::nullopt);

    const QList<LoopbackWebSocketMessage>& messages() const { return m_messages; }
    const QList<Handshake>& handshakes() const { return m_handshakes; }
    int connectionCount() const { return int(m_handshakes.size()); }
    // Close code the client sent for a connection, once it closed it.
    std::optional<QWebSocketProtocol::CloseCode> clientCloseCode(int connection) const;
    bool isConnected(int connection) const;

    bool waitForConnections(int count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    bool waitForMessages(qsizetype count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Waits until the client of `connection` has gone.
    bool waitForDisconnect(int connection, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Stops accepting and drops every connection.
    void stop();

signals:
    void messageReceived(const LoopbackWebSocketMessage& message);

private:
    struct Peer {
        QPointer<QWebSocket> socket;
        bool disconnected = false;
        std::optional<QWebSocketProtocol::CloseCode> closeCode;
    };

    void onNewConnection();
    void onMessage(int connection, bool binary, const QByteArray& data);
    void run(int connection, LoopbackWebSocketScript script);

    QWebSocketServer* m_server;
    quint16 m_port = 0;
    LoopbackWebSocketScript m_onConnect;
    std::deque<LoopbackWebSocketScript> m_queue;
    Handler m_handler;
    QList<LoopbackWebSocketMessage> m_messages;
    QList<Handshake> m_handshakes;
    QList<Peer> m_peers;
};
