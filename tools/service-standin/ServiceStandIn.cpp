/*
 * Serves a small HTTP service on the loopback address that signs a client in by device code and
 * then answers account, configuration and logout calls. Each accepted socket gets a Connection,
 * which collects one request, passes it to handle() and closes after the answer. Sign-in takes
 * three steps over the shared m_devices list: startDevice adds an entry, the browser page approves
 * it, and the next poll swaps it for a token. Tokens are kept in m_tokens by their hash and
 * written to the state file after every change, so they outlast a restart, while waiting sign-ins
 * do not.
 */
#include "tools/service-standin/ServiceStandIn.h"

#include "platform/PrivateFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

// Applied twice in Connection::read: to all bytes received so far, headers included, and to the
// length the client announces.
constexpr qsizetype maximumRequestBytes = 64 * 1024;

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Every refusal has the same JSON shape, with the message under "error".
ServiceStandIn::Response failure(int status, const QString& message)
{
    return {status, "application/json", json({{QStringLiteral("error"), message}})};
}

// The result has two digits per byte, so 16 bytes give 32 characters. The buffer starts
// uninitialised and is filled in 4-byte words, so the count must be a multiple of 4 or the last
// bytes would not be random. The callers pass 16 and 32.
QString randomHex(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toHex());
}

// Makes codes of the form BCDF-GHJK. Letters and a dash need no escaping, which lets startDevice
// put the code into a URL query as it is.
QString randomUserCode()
{
    static const char alphabet[] = "BCDFGHJKLMNPQRSTVWXZ";
    QString code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            code += QLatin1Char('-');
        // The array size includes the closing zero byte, hence the minus one: 21 bytes hold 20
        // letters, and bounded(20) gives an index from 0 to 19.
        code += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    }
    return code;
}

// Tokens are stored and looked up by this hash, so neither m_tokens nor the state file holds a
// usable token. Changing the hash would invalidate the tokens already saved.
QString tokenHash(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Status";
    }
}

// Quotes are escaped as well as angle brackets, which matters because verificationPage puts the
// code inside an attribute value.
QString escapeHtml(const QString& text)
{
    return text.toHtmlEscaped();
}

// The title is escaped here but the content goes in as HTML, so callers must escape whatever they
// insert into it. The two-argument arg() fills both places in one pass, so a "%2" within the title
// is not taken for a placeholder.
QByteArray page(const QString& title, const QString& content)
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>%1</title>"
                          "<style>body{font-family:sans-serif;max-width:32em;margin:4em auto;text-align:center}"
                          "button{font-size:1.1em;padding:.6em 2em}</style></head><body><h1>%1</h1>%2</body></html>")
        .arg(escapeHtml(title), content)
        .toUtf8();
}

// One accepted connection: reads one request, answers it, closes.
class Connection final : public QObject {
public:
    // The socket is the parent, so the connection lives exactly as long as it does. Deleting the
    // socket on disconnect frees both, and nobody else has to keep the pointer.
    Connection(QTcpSocket* socket, ServiceStandIn* service)
        : QObject(socket)
        , m_socket(socket)
        , m_service(service)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::read);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // Runs again for each piece that arrives and parses the buffer from the start, returning
    // without an answer until the request is complete.
    void read()
    {
        m_buffer += m_socket->readAll();
        if (m_buffer.size() > maximumRequestBytes)
            return answer(failure(413, QStringLiteral("request too large")));
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        ServiceStandIn::Request request;
        // Splitting at the line feed leaves a carriage return at the end of a line, which the
        // trimmed() calls below remove.
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() < 2)
            return answer(failure(400, QStringLiteral("bad request line")));
        request.method = requestLine.at(0);
        const QByteArray target = requestLine.at(1);
        const qsizetype question = target.indexOf('?');
        request.path = question < 0 ? target : target.left(question);
        request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            // Names are stored in lower case because header names ignore case, so lookups must use
            // lower case too, such as "content-length". Lines without a colon, or starting with
            // one, are skipped.
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        // A missing header or one that is not a number counts as 0, which means an empty body. A
        // negative or too large length is refused at once, without waiting for the body.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (length < 0 || length > maximumRequestBytes)
            return answer(failure(413, QStringLiteral("request too large")));
        // The 4 is the blank line's "\r\n\r\n". With headerEnd at 100 and a length of 20, the
        // request is complete at 124 bytes.
        if (m_buffer.size() < headerEnd + 4 + length)
            return;
        request.body = m_buffer.mid(headerEnd + 4, length);
        answer(m_service ? m_service->handle(request) : failure(404, QStringLiteral("gone")));
    }

    void answer(const ServiceStandIn::Response& response)
    {
        // Bytes that arrive after this point must not start a second answer on the same socket.
        disconnect(m_socket, &QTcpSocket::readyRead, this, &Connection::read);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
        out += response.body;
        m_socket->write(out);
        // Qt sends the data still waiting to be written before it closes, so the answer is not cut
        // off.
        m_socket->disconnectFromHost();
    }

    QTcpSocket* m_socket;
    // Becomes null when the service is destroyed, and read() then answers 404 instead of calling
    // into it.
    QPointer<ServiceStandIn> m_service;
    QByteArray m_buffer;
};

} // namespace

ServiceStandIn::ServiceStandIn(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    connect(&m_server, &QTcpServer::newConnection, this, &ServiceStandIn::onNewConnection);
    loadState();
}

ServiceStandIn::~ServiceStandIn() = default;

bool ServiceStandIn::listen(quint16 port)
{
    // Binds to loopback, so other machines cannot connect. With port 0 the system picks a free
    // one, which port() and origin() report once listening has succeeded.
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 ServiceStandIn::port() const
{
    return m_server.serverPort();
}

QUrl ServiceStandIn::origin() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void ServiceStandIn::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = m_server.nextPendingConnection())
        new Connection(socket, this);
}

ServiceStandIn::Response ServiceStandIn::handle(const Request& request)
{
    m_log.append(QString::fromLatin1(request.method + ' ' + request.path));
    // Must come before routing: pollDevice does not look at the expiry time itself and relies on
    // old entries being gone.
    dropExpired();
    // Method and path must match exactly, so a known path with another method also gets the 404
    // below. The query is not part of the match.
    const QByteArray route = request.method + ' ' + request.path;
    if (route == "POST /api/auth/device")
        return startDevice(request);
    if (route == "POST /api/auth/device/token")
        return pollDevice(request);
    if (route == "GET /api/account")
        return account(request);
    if (route == "POST /api/auth/logout")
        return logout(request);
    if (route == "GET /api/zenu/config")
        return configuration(request);
    if (route == "GET /device")
        return verificationPage(request);
    if (route == "POST /device/approve")
        return approvePage(request);
    return failure(404, QStringLiteral("未找到。"));
}

ServiceStandIn::Response ServiceStandIn::startDevice(const Request& request)
{
    const QString challenge = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("challenge")).toString();
    // Lower case is required because pollDevice compares this text with toHex() output, which is
    // lower case. The \z anchor, unlike $, does not accept a trailing line feed.
    static const QRegularExpression hex64(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    if (!hex64.match(challenge).hasMatch())
        return failure(400, QStringLiteral("登录请求无效。"));
    Device device {randomHex(16), randomUserCode(), challenge,
                   QDateTime::currentDateTimeUtc().addSecs(m_options.deviceExpiry.count()), false};
    m_devices.append(device);
    QUrl login(pageOrigin(request) + QStringLiteral("/device"));
    login.setQuery(QStringLiteral("code=") + device.userCode);
    return {200, "application/json",
            json({{QStringLiteral("deviceCode"), device.deviceCode},
                  {QStringLiteral("loginURL"), login.toString()},
                  {QStringLiteral("expiresIn"), qint64(m_options.deviceExpiry.count())}})};
}

// The client sent the SHA-256 of its verifier at the start and now shows the verifier itself,
// which proves that both calls come from the same client. An empty object means "not approved yet,
// ask again".
ServiceStandIn::Response ServiceStandIn::pollDevice(const Request& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString deviceCode = body.value(QStringLiteral("deviceCode")).toString();
    const QString verifier = body.value(QStringLiteral("verifier")).toString();
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        // A copy, not a reference, as the entry is removed from the list further down.
        const Device device = m_devices.at(i);
        if (device.deviceCode != deviceCode)
            continue;
        const QString proof = QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256).toHex());
        // Checked before the approval, so a caller with the wrong verifier does not learn whether
        // the sign-in was approved. The entry stays, and the right client can still finish.
        if (proof != device.challenge)
            return failure(400, QStringLiteral("登录校验失败，请重新登录。"));
        if (!device.approved)
            return {200, "application/json", "{}"};
        // A device code yields one token. A second poll with the same code finds no entry and gets
        // the 400 at the end.
        m_devices.removeAt(i);
        const QString token = randomHex(32);
        m_tokens.insert(tokenHash(token), {m_options.accountId, m_options.email});
        saveState();
        return {200, "application/json", json({{QStringLiteral("accessToken"), token}})};
    }
    return failure(400, QStringLiteral("登录请求不存在或已过期，请重新登录。"));
}

// The pointer leads into m_tokens and is valid until that map changes, so callers must be done
// with it before they add or remove a token.
const ServiceStandIn::Account* ServiceStandIn::bearer(const Request& request) const
{
    const QByteArray header = request.headers.value("authorization");
    if (!header.startsWith("Bearer "))
        return nullptr;
    const auto it = m_tokens.constFind(tokenHash(QString::fromUtf8(header.mid(7))));
    return it == m_tokens.constEnd() ? nullptr : &it.value();
}

ServiceStandIn::Response ServiceStandIn::account(const Request& request)
{
    const Account* who = bearer(request);
    if (!who)
        return failure(401, QStringLiteral("登录已失效，请重新登录。"));
    return {200, "application/json", json({{QStringLiteral("id"), who->id}, {QStringLiteral("email"), who->email}})};
}

ServiceStandIn::Response ServiceStandIn::logout(const Request& request)
{
    if (!bearer(request))
        return failure(401, QStringLiteral("登录已失效，请重新登录。"));
    m_tokens.remove(tokenHash(QString::fromUtf8(request.headers.value("authorization").mid(7))));
    saveState();
    return {200, "application/json", "{}"};
}

ServiceStandIn::Response ServiceStandIn::configuration(const Request& request)
{
    if (!bearer(request))
        return failure(401, QStringLiteral("登录已失效，请重新登录。"));
    // Read anew for each request, so a changed file takes effect without a restart. The content is
    // passed on as it is, without a check that it is JSON.
    QFile file(m_options.configurationFile);
    if (m_options.configurationFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return failure(404, QStringLiteral("没有云端配置。"));
    return {200, "application/json", file.readAll()};
}

ServiceStandIn::Response ServiceStandIn::verificationPage(const Request& request)
{
    QString code = QUrlQuery(QString::fromUtf8(request.query)).queryItemValue(QStringLiteral("code"));
    // Opened without a code, the page offers the newest waiting sign-in, as entries are appended
    // in order of arrival. A code that is given but not waiting is not replaced and leads to the
    // "no sign-in" page.
    if (code.isEmpty() && !pendingUserCodes().isEmpty())
        code = pendingUserCodes().constLast();
    const bool pending = pendingUserCodes().contains(code);
    Response response {200, "text/html; charset=utf-8", {}};
    if (!pending) {
        response.body = page(QStringLiteral("没有等待中的登录 · No sign-in is waiting"),
                             QStringLiteral("<p>请回到 Vocari 重新点击登录。</p><p lang=\"en\">Go back to Vocari and click sign in again.</p>"));
        return response;
    }
    response.body = page(QStringLiteral("登录 Vocari · Sign in to Vocari"),
                         QStringLiteral("<p>本地替身服务：以 %1 登录。</p><p lang=\"en\">Local stand-in service: signs in as %1.</p>"
                                        "<p>验证码 · Code <b>%2</b></p>"
                                        "<form method=\"post\" action=\"/device/approve\">"
                                        "<input type=\"hidden\" name=\"code\" value=\"%2\">"
                                        "<button type=\"submit\">批准登录 · Approve</button></form>")
                             .arg(escapeHtml(m_options.email), escapeHtml(code)));
    return response;
}

ServiceStandIn::Response ServiceStandIn::approvePage(const Request& request)
{
    // The form posts its field URL-encoded, so the body parses like a query string.
    const QString code = QUrlQuery(QString::fromUtf8(request.body)).queryItemValue(QStringLiteral("code"));
    Response response {200, "text/html; charset=utf-8", {}};
    if (!approve(code)) {
        response.status = 400;
        response.body = page(QStringLiteral("登录请求不存在或已过期 · This sign-in request is unknown or has expired"),
                             QStringLiteral("<p>请回到 Vocari 重新点击登录。</p><p lang=\"en\">Go back to Vocari and click sign in again.</p>"));
        return response;
    }
    response.body = page(QStringLiteral("已批准 · Approved"),
                         QStringLiteral("<p>可以回到 Vocari 了。</p><p lang=\"en\">You can go back to Vocari now.</p>"));
    return response;
}

// Marks the entry and leaves it in the list for the next poll to collect. A second approval of the
// same code returns false, which approvePage turns into a 400.
bool ServiceStandIn::approve(const QString& userCode)
{
    dropExpired();
    for (Device& device : m_devices) {
        if (device.userCode == userCode && !device.approved) {
            device.approved = true;
            return true;
        }
    }
    return false;
}

QStringList ServiceStandIn::pendingUserCodes() const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList codes;
    // Being const, this cannot drop expired entries and filters them instead. The limit agrees
    // with dropExpired: an entry whose time equals now counts as expired in both.
    for (const Device& device : m_devices)
        if (!device.approved && device.expiresAt > now)
            codes.append(device.userCode);
    return codes;
}

void ServiceStandIn::revokeAllTokens()
{
    m_tokens.clear();
    saveState();
}

QString ServiceStandIn::pageOrigin(const Request& request) const
{
    // The page lives on the host the client called, so its host check passes for
    // "localhost" as for "127.0.0.1".
    const QByteArray host = request.headers.value("host");
    const QString name = QString::fromLatin1(host.left(host.lastIndexOf(':')));
    return QStringLiteral("http://%1:%2").arg(name == QLatin1String("localhost") ? name : QStringLiteral("127.0.0.1")).arg(port());
}

void ServiceStandIn::dropExpired()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_devices.removeIf([&](const Device& device) { return device.expiresAt <= now; });
}

void ServiceStandIn::loadState()
{
    if (m_options.stateFile.isEmpty())
        return;
    QFile file(m_options.stateFile);
    // A missing file, as on a first start, leaves the token map empty, and so does content that
    // does not parse.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray tokens = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("tokens")).toArray();
    for (const QJsonValue& value : tokens) {
        const QJsonObject token = value.toObject();
        m_tokens.insert(token.value(QStringLiteral("sha256")).toString(),
                        {token.value(QStringLiteral("id")).toString(), token.value(QStringLiteral("email")).toString()});
    }
}

// Writes the whole map each time, with the keys that loadState reads back, so the two must change
// together.
void ServiceStandIn::saveState() const
{
    if (m_options.stateFile.isEmpty())
        return;
    QJsonArray tokens;
    for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it)
        tokens.append(QJsonObject {{QStringLiteral("sha256"), it.key()},
                                   {QStringLiteral("id"), it->id},
                                   {QStringLiteral("email"), it->email}});
    PrivateFiles::writeAtomically(m_options.stateFile,
                                  QJsonDocument(QJsonObject {{QStringLiteral("tokens"), tokens}}).toJson());
}
