#include "assistant/tools/PinnedHttpGet.h"

#include "assistant/tools/WebToolError.h"
#include "configuration/L10n.h"
#include "llm/client/LLMTransportError.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <zlib.h>

namespace {

constexpr qsizetype maximumHeadBytes = 64 * 1024;
constexpr std::chrono::milliseconds waitSlice{200};

[[noreturn]] void fail(int code)
{
    throw LLMTransportError(code);
}

[[noreturn]] void invalidResponse()
{
    throw WebToolError::invalidResponse(QString::fromUtf8(L10N_MARK("网页返回了无效响应。")));
}

int connectFailureCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::SocketTimeoutError: return LLMTransportError::timedOut;
    case QAbstractSocket::HostNotFoundError: return LLMTransportError::cannotFindHost;
    case QAbstractSocket::RemoteHostClosedError: return LLMTransportError::networkConnectionLost;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return LLMTransportError::secureConnectionFailed;
    default: return LLMTransportError::cannotConnectToHost;
    }
}

// Inflates gzip or zlib data, giving out at most a set number of bytes per feed.
class Inflater {
public:
    Inflater()
    {
        m_ok = inflateInit2(&m_stream, 15 + 32) == Z_OK;
    }
    ~Inflater() { inflateEnd(&m_stream); }

    // Appends at most `room` + 1 decoded bytes to `out` (the extra one tells there is more).
    void feed(const QByteArray& input, QByteArray& out, qint64 room)
    {
        if (!m_ok || m_ended)
            return;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        m_stream.avail_in = uInt(input.size());
        char chunk[64 * 1024];
        while (!m_ended && room >= 0) {
            m_stream.next_out = reinterpret_cast<Bytef*>(chunk);
            m_stream.avail_out = sizeof chunk;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const qint64 produced = qint64(sizeof chunk) - m_stream.avail_out;
            const qint64 kept = std::min<qint64>(produced, room + 1);
            out.append(chunk, kept);
            room -= kept;
            if (result == Z_STREAM_END) {
                m_ended = true;
                break;
            }
            if (result != Z_OK && result != Z_BUF_ERROR)
                invalidResponse();
            if (m_stream.avail_in == 0 && produced < qint64(sizeof chunk))
                break;
            if (result == Z_BUF_ERROR && produced == 0)
                break;
        }
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
    bool m_ended = false;
};

} // namespace

QByteArray PinnedHttpGet::Head::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

PinnedHttpGet::PinnedHttpGet(QUrl url, QList<QHostAddress> addresses, std::shared_ptr<WebFetchConnector> connector,
                             WebFetchLimits limits, Deadline transferDeadline, std::shared_ptr<CancellationToken> cancellation)
    : m_url(std::move(url))
    , m_addresses(std::move(addresses))
    , m_connector(std::move(connector))
    , m_limits(limits)
    , m_deadline(transferDeadline)
    , m_cancellation(std::move(cancellation))
{
}

PinnedHttpGet::~PinnedHttpGet()
{
    if (m_socket)
        m_socket->abort();
}

void PinnedHttpGet::checkCancelled() const
{
    if (m_cancellation && m_cancellation->isCancelled())
        fail(LLMTransportError::cancelled);
}

std::chrono::milliseconds PinnedHttpGet::nextWait() const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(left, m_limits.requestTimeout));
}

void PinnedHttpGet::connect()
{
    const bool secure = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const quint16 port = quint16(m_url.port(secure ? 443 : 80));
    const QString host = m_url.host();
    int lastCode = LLMTransportError::cannotConnectToHost;
    for (const QHostAddress& checked : std::as_const(m_addresses)) {
        checkCancelled();
        std::optional<WebFetchConnector::Route> route = WebFetchConnector::Route{checked, port};
        if (m_connector)
            route = m_connector->route(checked, port);
        if (!route)
            continue;
        std::unique_ptr<QTcpSocket> socket;
        if (secure) {
            auto tls = std::make_unique<QSslSocket>();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            if (m_connector && !m_connector->extraAuthorities().isEmpty())
                configuration.addCaCertificates(m_connector->extraAuthorities());
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            tls->setSslConfiguration(configuration);
            tls->setProxy(QNetworkProxy::NoProxy);
            // The address is the checked one; SNI and the certificate check use the page's host.
            tls->connectToHostEncrypted(route->address.toString(), route->port, host);
            socket = std::move(tls);
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->setProxy(QNetworkProxy::NoProxy);
            socket->connectToHost(route->address, route->port);
        }
        const auto wait = nextWait();
        if (!socket->waitForConnected(int(wait.count()))) {
            lastCode = connectFailureCode(socket->error());
            if (nextWait().count() == 0)
                fail(LLMTransportError::timedOut);
            continue;
        }
        if (secure) {
            auto* tls = static_cast<QSslSocket*>(socket.get());
            if (!tls->waitForEncrypted(int(nextWait().count()))) {
                const auto error = tls->error();
                fail(error == QAbstractSocket::SocketTimeoutError ? LLMTransportError::timedOut
                                                                  : LLMTransportError::secureConnectionFailed);
            }
        }
        m_socket = std::move(socket);
        return;
    }
    fail(lastCode);
}

bool PinnedHttpGet::waitForBytes()
{
    const auto idleUntil = std::chrono::steady_clock::now() + nextWait();
    for (;;) {
        checkCancelled();
        if (m_socket->bytesAvailable() > 0) {
            m_buffer.append(m_socket->readAll());
            return true;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleUntil - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            fail(LLMTransportError::timedOut);
        if (m_socket->waitForReadyRead(int(std::min(left, waitSlice).count()))) {
            m_buffer.append(m_socket->readAll());
            return true;
        }
        if (m_socket->error() != QAbstractSocket::SocketTimeoutError && m_socket->error() != QAbstractSocket::UnknownSocketError) {
            m_buffer.append(m_socket->readAll());
            return false;
        }
    }
}

PinnedHttpGet::Head PinnedHttpGet::readHead(const Headers& requestHeaders)
{
    connect();
    QByteArray target = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 literal keeps its brackets in Host, or its colons would read as a port.
    if (host.contains(':'))
        host = '[' + host + ']';
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host;
    if (m_url.port() != -1)
        request += ':' + QByteArray::number(m_url.port());
    request += "\r\n";
    for (const auto& [name, value] : requestHeaders)
        request += name + ": " + value + "\r\n";
    request += "Accept-Encoding: gzip, deflate\r\nConnection: close\r\n\r\n";
    m_socket->write(request);
    while (m_socket->bytesToWrite() > 0) {
        checkCancelled();
        if (!m_socket->waitForBytesWritten(int(nextWait().count())))
            fail(nextWait().count() == 0 || m_socket->error() == QAbstractSocket::SocketTimeoutError
                     ? LLMTransportError::timedOut
                     : LLMTransportError::networkConnectionLost);
    }

    qsizetype end = -1;
    while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
        if (m_buffer.size() > maximumHeadBytes)
            invalidResponse();
        if (!waitForBytes()) {
            if (m_buffer.isEmpty())
                fail(LLMTransportError::networkConnectionLost);
            invalidResponse();
        }
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool ok = false;
    m_head.status = status.value(1).toInt(&ok);
    if (!status.value(0).startsWith("HTTP/1.") || !ok || m_head.status < 100 || m_head.status > 999)
        invalidResponse();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            m_head.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    return m_head;
}

QByteArray PinnedHttpGet::takeRawBody(qint64 want, bool* ended)
{
    // want < 0: whatever comes until the peer closes.
    if (m_buffer.isEmpty() && !waitForBytes()) {
        *ended = true;
        return {};
    }
    const qint64 take = want < 0 ? m_buffer.size() : std::min<qint64>(want, m_buffer.size());
    QByteArray part = m_buffer.left(take);
    m_buffer.remove(0, take);
    return part;
}

PinnedHttpGet::Body PinnedHttpGet::readBody(qint64 cap)
{
    Body body;
    const QByteArray encoding = m_head.header("Content-Encoding").trimmed().toLower();
    std::unique_ptr<Inflater> inflater;
    if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
        inflater = std::make_unique<Inflater>();
    const bool chunked = m_head.header("Transfer-Encoding").toLower().contains("chunked");
    bool lengthOk = false;
    const qint64 length = m_head.header("Content-Length").trimmed().toLongLong(&lengthOk);
    qint64 remaining = (!chunked && lengthOk && length >= 0) ? length : -1;
    if (remaining > 0)
        body.bytes.reserve(std::min(remaining, cap));

    // Adds decoded bytes; true once the cap is passed.
    const auto deliver = [&](const QByteArray& raw) {
        if (inflater)
            inflater->feed(raw, body.bytes, cap - body.bytes.size());
        else
            body.bytes.append(raw);
        if (body.bytes.size() > cap) {
            body.bytes.truncate(cap);
            body.truncated = true;
            // Stop the transfer instead of reading on until the deadline.
            m_socket->abort();
            return true;
        }
        return false;
    };
    const auto readLine = [&]() {
        qsizetype at = -1;
        while ((at = m_buffer.indexOf("\r\n")) < 0) {
            if (m_buffer.size() > maximumHeadBytes)
                invalidResponse();
            if (!waitForBytes())
                fail(LLMTransportError::networkConnectionLost);
        }
        QByteArray line = m_buffer.left(at);
        m_buffer.remove(0, at + 2);
        return line;
    };

    if (chunked) {
        for (;;) {
            const QByteArray sizeLine = readLine();
            bool ok = false;
            qint64 size = sizeLine.split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                invalidResponse();
            if (size == 0)
                break;
            while (size > 0) {
                bool ended = false;
                const QByteArray part = takeRawBody(size, &ended);
                if (ended)
                    fail(LLMTransportError::networkConnectionLost);
                size -= part.size();
                if (deliver(part))
                    return body;
            }
            readLine();
        }
    } else {
        while (remaining != 0) {
            bool ended = false;
            const QByteArray part = takeRawBody(remaining, &ended);
            if (ended) {
                if (remaining > 0)
                    fail(LLMTransportError::networkConnectionLost);
                break;
            }
            if (remaining > 0)
                remaining -= part.size();
            if (deliver(part))
                return body;
        }
    }
    m_socket->abort();
    return body;
}
