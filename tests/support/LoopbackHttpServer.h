#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

// A real HTTP/1.1 server on 127.0.0.1 (a free port) for tests: it records every request
// it receives and answers each one with a scripted reply.
//
//     LoopbackHttpServer server;
//     server.enqueue(LoopbackHttpReply::json(200, {{"text", "hi"}}));
//     client.post(server.url("/v1/audio/transcriptions"), ...);
//     ASSERT_TRUE(server.waitForRequests(1));
//     EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer k");
//
// The TLS form (`LoopbackHttpServer(tls)`) serves "https://127.0.0.1:<port>" with the
// configuration's certificate and key (see TestKeys.h); a client trusts it by adding
// that certificate as its authority.
//
// Which reply answers a request: the handler when one is set; otherwise the next queued
// reply; otherwise the default reply (404 "no scripted reply" unless changed).
// Every reply closes its connection when it is done ("Connection: close"), so each
// request arrives on a connection of its own.
//
// Note: QNetworkAccessManager resends a request (POST included) once when its connection
// closes before the first byte of an answer. A client that must see that failure needs two
// cut() replies queued (or cut() as the default reply).

using LoopbackHttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct LoopbackHttpRequest {
    QByteArray method;   // "POST"
    QByteArray target;   // path and query as sent: "/api/v3/auc?x=1"
    LoopbackHttpHeaders headers;
    QByteArray body;     // de-chunked when the client sent it chunked

    QByteArray path() const;   // target without the query
    QByteArray query() const;  // after '?', empty when none
    // First value of a header, matched case-insensitively; empty when missing.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The body parsed as a JSON object (empty when it is not one).
    QJsonObject json() const;
};

struct LoopbackHttpReply {
    int status = 200;
    LoopbackHttpHeaders headers;     // added after the status line, in this order
    QByteArray body;                 // sent with Content-Length (ignored when `chunked`)

    // Transfer-Encoding: chunked, one HTTP chunk per entry, `chunkInterval` apart.
    bool chunked = false;
    QList<QByteArray> chunks;
    std::chrono::milliseconds chunkInterval{0};
    // Close the connection after the last chunk without the closing zero-length chunk:
    // a body broken off mid-stream.
    bool omitFinalChunk = false;

    // Wait this long before the status line.
    std::chrono::milliseconds delay{0};

    // Close the connection once this many bytes of the raw response (status line
    // included) are sent; 0 closes without answering.
    qsizetype cutAfterBytes = -1;
    // Send this many bytes of the raw response, then say nothing more while keeping the
    // connection open (a stalled peer); 0 never answers.
    qsizetype silentAfterBytes = -1;

    // Builders for the usual cases.
    static LoopbackHttpReply json(int status, const QJsonObject& body);
    static LoopbackHttpReply text(int status, const QByteArray& body,
                                  const QByteArray& contentType = "text/plain; charset=utf-8");
    // A chunked "text/event-stream": each entry becomes one "data: <entry>\n\n" event
    // in a chunk of its own.
    static LoopbackHttpReply sse(const QList<QByteArray>& dataEvents,
                                 std::chrono::milliseconds interval = std::chrono::milliseconds(0));
    // A redirect to `location`.
    static LoopbackHttpReply redirect(const QUrl& location, int status = 302);
    // Closes the connection without a byte of answer.
    static LoopbackHttpReply cut();
    // Accepts the request and never answers.
    static LoopbackHttpReply silence();

    LoopbackHttpReply& withHeader(const QByteArray& name, const QByteArray& value);
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<LoopbackHttpReply(const LoopbackHttpRequest&)>;

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    // Answers over TLS only, with `tls`'s local certificate and private key.
    explicit LoopbackHttpServer(const QSslConfiguration& tls, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port><path>" ("https" in the TLS form)
    QUrl url(const QString& path = QStringLiteral("/")) const;
    // "http://127.0.0.1:<port>" (no trailing slash; "https" in the TLS form)
    QString baseUrl() const;

    void enqueue(LoopbackHttpReply reply);
    void setDefaultReply(LoopbackHttpReply reply);
    void setHandler(Handler handler);
    // Holds every reply until `count` requests have arrived, then answers the held ones in
    // arrival order (a peer that proves two requests were in flight together); 0, the
    // default, answers each request at once.
    void holdRepliesUntil(qsizetype count);

    // Every complete request received so far, in arrival order.
    const QList<LoopbackHttpRequest>& requests() const { return m_requests; }
    qsizetype requestCount() const { return m_requests.size(); }
    // Connections that went away (closed by the client or dropped by stop()).
    qsizetype closedConnections() const { return m_closedConnections; }
    // Processes events until `count` requests have arrived or `timeout` passes.
    bool waitForRequests(qsizetype count,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Stops accepting connections (later connects are refused) and drops open ones.
    void stop();

    // A loopback URL on which nothing listens (connections are refused).
    static QUrl refusingUrl(const QString& path = QStringLiteral("/"));

signals:
    void requestReceived(const LoopbackHttpRequest& request);

private:
    class Connection;
    void listen();
    void onNewConnection();
    LoopbackHttpReply replyFor(const LoopbackHttpRequest& request);
    void answer(Connection* connection, const LoopbackHttpRequest& request);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QObject m_connections;  // owns one Connection per accepted socket
    quint16 m_port = 0;
    Handler m_handler;
    std::deque<LoopbackHttpReply> m_queue;
    LoopbackHttpReply m_defaultReply;
    QList<LoopbackHttpRequest> m_requests;
    qsizetype m_holdUntil = 0;
    qsizetype m_closedConnections = 0;
    QList<std::pair<QPointer<Connection>, LoopbackHttpRequest>> m_held;
};
