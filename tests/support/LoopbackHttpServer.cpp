/*
 * Plays the server side of HTTP over loopback sockets, driven by Qt signals and timers, so nothing
 * moves unless the test's thread processes events. An accepted socket is wrapped in a Connection,
 * which gathers bytes until a whole request parses, records it and hands it to answer(). There the
 * reply is chosen, or the request is parked until enough others have arrived, and send() turns the
 * reply into timed byte segments. A connection answers one request; the queue, handler, held
 * requests and record are shared through the server object.
 */
#include "support/LoopbackHttpServer.h"

#include "support/WaitUntil.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Lets a test script a code outside this list: 418 goes out as "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

// Serves both directions: lookups in a received request, and send(), which adds Connection and
// Content-Length just where the script has not set them, in whatever letter case.
bool hasHeaderIn(const LoopbackHttpHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Parses a complete chunked body from `data`; returns false while more bytes are needed.
bool parseChunked(const QByteArray& data, qsizetype from, QByteArray& body, qsizetype& end)
{
    body.clear();
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        // A chunk extension after ';' is dropped and the rest is read as hex: "1a;x=1" means 26
        // bytes.
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
            sizeText.truncate(semi);
        bool ok = false;
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok)
            return false;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailers (none expected) end with an empty line.
            const qsizetype trailerEnd = data.indexOf("\r\n", pos);
            if (trailerEnd < 0)
                return false;
            end = trailerEnd + 2;
            return true;
        }
        // The data and its closing CRLF must both have arrived: a chunk of size 3 needs 5 bytes
        // from `pos`, and `pos` then lands on the next size line.
        if (data.size() < pos + size + 2)
            return false;
        body += data.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace

// ---- LoopbackHttpRequest -------------------------------------------------------------

QByteArray LoopbackHttpRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray LoopbackHttpRequest::query() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

QByteArray LoopbackHttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool LoopbackHttpRequest::hasHeader(const QByteArray& name) const
{
    return hasHeaderIn(headers, name);
}

QJsonObject LoopbackHttpRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// ---- LoopbackHttpReply ---------------------------------------------------------------

LoopbackHttpReply LoopbackHttpReply::json(int status, const QJsonObject& body)
{
    LoopbackHttpReply reply;
    reply.status = status;
    reply.headers.emplaceBack("Content-Type", "application/json");
    // The compact form has no added whitespace, so a test can compare the body as an exact string.
    reply.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return reply;
}

LoopbackHttpReply LoopbackHttpReply::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    LoopbackHttpReply reply;
    reply.status = status;
    reply.headers.emplaceBack("Content-Type", contentType);
    reply.body = body;
    return reply;
}

LoopbackHttpReply LoopbackHttpReply::sse(const QList<QByteArray>& dataEvents, std::chrono::milliseconds interval)
{
    LoopbackHttpReply reply;
    reply.headers.emplaceBack("Content-Type", "text/event-stream");
    reply.headers.emplaceBack("Cache-Control", "no-cache");
    reply.chunked = true;
    reply.chunkInterval = interval;
    // The entry "a" becomes the 9 bytes "data: a\n\n", where the blank line ends the event. An
    // entry must not contain a line break, since the "data: " prefix is put on its first line
    // alone.
    for (const QByteArray& data : dataEvents)
        reply.chunks.append("data: " + data + "\n\n");
    return reply;
}

LoopbackHttpReply LoopbackHttpReply::redirect(const QUrl& location, int status)
{
    LoopbackHttpReply reply;
    reply.status = status;
    reply.headers.emplaceBack("Location", location.toEncoded());
    return reply;
}

LoopbackHttpReply LoopbackHttpReply::cut()
{
    LoopbackHttpReply reply;
    // A limit of 0 leaves send() with no segments at all, so playNext() goes straight to closing
    // the socket.
    reply.cutAfterBytes = 0;
    return reply;
}

LoopbackHttpReply LoopbackHttpReply::silence()
{
    LoopbackHttpReply reply;
    reply.silentAfterBytes = 0;
    return reply;
}

// Appends without replacing an earlier header of the same name. The reference is to this object,
// so a chain on a temporary has to be copied or returned within the same expression.
LoopbackHttpReply& LoopbackHttpReply::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

// ---- Connection ----------------------------------------------------------------------

class LoopbackHttpServer::Connection : public QObject {
public:
    Connection(LoopbackHttpServer* server, QTcpSocket* socket)
        : QObject(&server->m_connections), m_server(server), m_socket(socket)
    {
        // A pending socket starts out as a child of the QTcpServer; taking it over ties its
        // lifetime to this Connection.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, [server] { ++server->m_closedConnections; });
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    struct Segment {
        std::chrono::milliseconds delay;
        QByteArray bytes;
    };

    // Runs for each arriving piece of data. The request is parsed afresh from the whole buffer, so
    // headers found in an incomplete attempt are not added twice.
    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        // Bytes after the first complete request are buffered but start no second answer.
        if (m_answered)
            return;
        LoopbackHttpRequest request;
        if (!parse(request))
            return;
        m_answered = true;
        m_server->m_requests.append(request);
        // A slot on requestReceived may call stop(), which deletes connections; the guarded
        // pointer shows whether this object still exists before it is used again.
        QPointer<Connection> self(this);
        emit m_server->requestReceived(request);
        if (!self)
            return;
        m_server->answer(this, request);
    }

    // Returns false while the head or the body is incomplete, and the caller tries again on the
    // next data. Lines are split at '\n' and trimmed, which removes the '\r'.
    bool parse(LoopbackHttpRequest& request) const
    {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const qsizetype bodyStart = headEnd + 4;
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            qsizetype end = 0;
            return parseChunked(m_buffer, bodyStart, request.body, end);
        }
        // A missing header converts to 0, so a GET is complete as soon as its blank line is in.
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (m_buffer.size() < bodyStart + length)
            return false;
        request.body = m_buffer.mid(bodyStart, length);
        return true;
    }

public:
    // Builds the raw response as segments with a delay before each, cuts that list at the byte
    // limit, then starts playback. Limits count the head too, because it is part of the segments.
    void send(const LoopbackHttpReply& reply)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        // A scripted value replaces the header text, but the socket is still closed by playNext()
        // unless the reply is a silent one.
        if (!hasHeaderIn(reply.headers, "Connection"))
            head += "Connection: close\r\n";
        if (reply.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!hasHeaderIn(reply.headers, "Content-Length"))
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "\r\n";

        QList<Segment> segments;
        if (reply.chunked) {
            segments.append({reply.delay, head});
            for (qsizetype i = 0; i < reply.chunks.size(); ++i) {
                const QByteArray& chunk = reply.chunks[i];
                // With three chunks 30 ms apart, the head and the first chunk go out together, the
                // second after 30 ms and the third after 60 ms. Sizes are in hex, and an empty
                // entry would encode as "0\r\n\r\n", which ends the body early for the client.
                segments.append({i == 0 ? std::chrono::milliseconds(0) : reply.chunkInterval,
                                 QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n"});
            }
            if (!reply.omitFinalChunk)
                segments.append({std::chrono::milliseconds(0), "0\r\n\r\n"});
        } else {
            segments.append({reply.delay, head + reply.body});
        }

        // Truncate at the cut or silence point.
        const qsizetype limit = reply.cutAfterBytes >= 0 ? reply.cutAfterBytes : reply.silentAfterBytes;
        // For text(200, 1000 bytes) the head takes 101 bytes, so a limit of 120 keeps the head and
        // 19 bytes of body. A limit of 0 drops the first segment together with its delay.
        if (limit >= 0) {
            qsizetype remaining = limit;
            QList<Segment> kept;
            for (const Segment& segment : segments) {
                if (remaining <= 0)
                    break;
                kept.append({segment.delay, segment.bytes.left(remaining)});
                remaining -= kept.last().bytes.size();
            }
            segments = kept;
        }
        m_segments = segments;
        // Cut and silence differ just here: both shorten the segments, but a silent reply leaves
        // the socket open afterwards.
        m_closeAtEnd = reply.silentAfterBytes < 0;
        playNext();
    }

private:
    // Sends one segment and calls itself for the next, directly or through a timer; an empty list
    // ends the playback.
    void playNext()
    {
        if (m_segments.isEmpty()) {
            if (m_closeAtEnd)
                m_socket->disconnectFromHost();
            return;
        }
        const Segment segment = m_segments.takeFirst();
        auto write = [this, bytes = segment.bytes] {
            // The client may have gone during the delay; the remaining segments are then
            // abandoned.
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return;
            m_socket->write(bytes);
            // Hands the bytes to the system now instead of on a later event loop pass, so that
            // spaced chunks leave separately.
            m_socket->flush();
            playNext();
        };
        // Passing `this` as the context cancels a pending timer when the Connection is deleted, so
        // the lambda cannot run on a dead object.
        if (segment.delay.count() > 0)
            QTimer::singleShot(segment.delay, this, write);
        else
            write();
    }

    // Not owned: this Connection is a child of the server's m_connections member.
    LoopbackHttpServer* m_server;
    QTcpSocket* m_socket;
    QByteArray m_buffer;
    bool m_answered = false;
    QList<Segment> m_segments;
    bool m_closeAtEnd = true;
};

// ---- LoopbackHttpServer --------------------------------------------------------------

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<QTcpServer>())
{
    listen();
}

LoopbackHttpServer::LoopbackHttpServer(const QSslConfiguration& tls, QObject* parent)
    : QObject(parent)
    , m_tls(true)
{
    auto server = std::make_unique<QSslServer>();
    // Set through the QSslServer type before the move, because m_server holds a plain QTcpServer
    // pointer that lacks these setters.
    server->setSslConfiguration(tls);
    // A handshake that never completes must not hold a test.
    server->setHandshakeTimeout(10000);
    m_server = std::move(server);
    listen();
}

void LoopbackHttpServer::listen()
{
    m_defaultReply = LoopbackHttpReply::text(404, "no scripted reply");
    // Emitted once a connection is ready: at once over TCP, after the handshake over TLS.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpServer::onNewConnection);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("LoopbackHttpServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
    // Port 0 lets the system choose, so the real number is known once listening has begun; url()
    // and baseUrl() build on it.
    m_port = m_server->serverPort();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(baseUrl() + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
}

QString LoopbackHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

void LoopbackHttpServer::enqueue(LoopbackHttpReply reply)
{
    m_queue.push_back(std::move(reply));
}

void LoopbackHttpServer::setDefaultReply(LoopbackHttpReply reply)
{
    m_defaultReply = std::move(reply);
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void LoopbackHttpServer::holdRepliesUntil(qsizetype count)
{
    m_holdUntil = count;
}

// The current request is already in m_requests when this runs. With m_holdUntil at 2, the first
// request sees 1 < 2 and is parked; the second sees 2, sends the parked reply and then its own.
void LoopbackHttpServer::answer(Connection* connection, const LoopbackHttpRequest& request)
{
    if (m_requests.size() < m_holdUntil) {
        m_held.append({connection, request});
        return;
    }
    // Empties the member before sending, since choosing a reply may run the test's handler.
    const auto held = std::exchange(m_held, {});
    for (const auto& [waiting, waitingRequest] : held) {
        // A client that left while waiting has a null pointer here, and no queued reply is used up
        // for it.
        if (waiting)
            waiting->send(replyFor(waitingRequest));
    }
    connection->send(replyFor(request));
}

bool LoopbackHttpServer::waitForRequests(qsizetype count, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return m_requests.size() >= count; }, timeout);
}

void LoopbackHttpServer::stop()
{
    m_server->close();
    qDeleteAll(m_connections.children());
}

QUrl LoopbackHttpServer::refusingUrl(const QString& path)
{
    // Binding to port 0 yields a free port, which is given up again before the URL is returned.
    // Unlike url(), this adds no slash, so `path` must bring its own.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}

void LoopbackHttpServer::onNewConnection()
{
    // One signal may stand for several waiting sockets, so the loop runs until the server returns
    // null. The new objects are owned by m_connections.
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        new Connection(this, socket);
}

// A handler leaves the queue untouched. A queued reply is moved out and used once, while the
// default is copied and can answer any number of requests.
LoopbackHttpReply LoopbackHttpServer::replyFor(const LoopbackHttpRequest& request)
{
    if (m_handler)
        return m_handler(request);
    if (!m_queue.empty()) {
        LoopbackHttpReply reply = std::move(m_queue.front());
        m_queue.pop_front();
        return reply;
    }
    return m_defaultReply;
}
