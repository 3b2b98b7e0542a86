/*
 * Sends one request to the account service and reduces its outcome to a body or an exception.
 * request() builds the call, hangs a ReplyWatch on the reply and suspends until the reply
 * finishes, whether by itself or because the watch aborted it. It then judges the result in a
 * fixed order: the watch's verdict, a missing HTTP status, the size, and last the status code.
 * Requests share the network manager and the limits, while each has its own watch.
 */
#include "account/AccountServiceExchange.h"

#include "account/AccountError.h"
#include "configuration/ConfigurationText.h"
#include "configuration/OneShotUploadBody.h"
#include "configuration/ServiceOrigin.h"
#include "platform/ServiceRequest.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// Watches one reply: collects the body as it arrives, and aborts it when it grows past
// the limit, goes quiet for too long, takes too long overall or is cancelled.
class ReplyWatch final : public QObject {
public:
    enum class Ending { none, oversized, timedOut, cancelled };

    // The reply is the watch's parent, so the watch and its timers go when the reply is deleted.
    ReplyWatch(QNetworkReply* reply, const AccountServiceExchange::Limits& limits, AccountCancellation* cancellation)
        : QObject(reply)
        , m_reply(reply)
        , m_limit(limits.maximumReplyBytes)
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(limits.idleTimeout);
        m_whole.setSingleShot(true);
        m_whole.setInterval(limits.exchangeTimeout);
        connect(&m_idle, &QTimer::timeout, this, [this] { end(Ending::timedOut); });
        connect(&m_whole, &QTimer::timeout, this, [this] { end(Ending::timedOut); });
        connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::collect);
        // Progress in either direction restarts the idle timer but not the overall one, so a reply
        // that trickles in steadily still ends after exchangeTimeout, 20 s by default.
        connect(reply, &QNetworkReply::uploadProgress, this, [this] { m_idle.start(); });
        connect(reply, &QNetworkReply::downloadProgress, this, [this] { m_idle.start(); });
        if (cancellation) {
            connect(cancellation, &AccountCancellation::cancelled, this, [this] { end(Ending::cancelled); });
            // The cancelled signal has already gone out and will not come again. The zero timer
            // puts the abort off until the event loop runs, when request() is already waiting.
            if (cancellation->isCancelled())
                QTimer::singleShot(0, this, [this] { end(Ending::cancelled); });
        }
        m_idle.start();
        m_whole.start();
    }

    void collect()
    {
        m_idle.start();
        if (m_ending != Ending::none)
            return;
        m_body += m_reply->readAll();
        // With the default limit a body of 1,000,000 bytes passes and one more byte ends the
        // exchange.
        if (m_body.size() > m_limit)
            end(Ending::oversized);
    }

    Ending ending() const { return m_ending; }
    const QByteArray& body() const { return m_body; }

private:
    void end(Ending ending)
    {
        // The first ending wins, and a finished reply can no longer be ended, so a timer firing
        // late changes nothing.
        if (m_ending != Ending::none || m_reply->isFinished())
            return;
        // Recorded before abort(), which can emit the reply's signals at once; whatever runs from
        // them must find the cause set.
        m_ending = ending;
        m_idle.stop();
        m_whole.stop();
        m_reply->abort();
    }

    QNetworkReply* m_reply;
    qsizetype m_limit;
    QByteArray m_body;
    Ending m_ending = Ending::none;
    QTimer m_idle;
    QTimer m_whole;
};

} // namespace

AccountServiceExchange::AccountServiceExchange(QUrl origin, Limits limits, QObject* parent)
    : QObject(parent)
    , m_origin(std::move(origin))
    , m_limits(limits)
{
    ServiceRequest::isolate(m_network);
}

QUrl AccountServiceExchange::urlFor(const QString& path) const
{
    QUrl url = m_origin;
    QString base = url.path();
    // An origin path of "/v1/" with "api/account" gives "/v1/api/account"; an empty one gives
    // "/api/account".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + QLatin1Char('/') + path);
    return url;
}

bool AccountServiceExchange::isAcceptableOrigin(const QUrl& origin)
{
    if (!origin.isValid() || origin.host().isEmpty())
        return false;
    // Account requests are plain HTTP(S); the shared rule would also let ws/wss through.
    const QString scheme = origin.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    return ServiceOrigin::isSecureOrLoopback(origin);
}

QCoro::Task<QByteArray> AccountServiceExchange::request(QString path, std::optional<QString> token,
                                                        std::optional<Body> body,
                                                        QPointer<AccountCancellation> cancellation)
{
    // A token that cannot go into a header is invalid: refused as the service would, before
    // anything is sent.
    if (token && !ConfigurationText::isUsableCredential(*token))
        throw AccountError::http(401, AccountError::unavailableText());
    QNetworkRequest request = ServiceRequest::make(urlFor(path));
    // Zero turns off Qt's own transfer timeout, leaving ReplyWatch to decide about time.
    request.setTransferTimeout(0);
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());

    QNetworkReply* reply = nullptr;
    // A present but empty map still posts "{}"; only an absent body makes this a GET.
    if (body) {
        QJsonObject object;
        for (auto it = body->cbegin(); it != body->cend(); ++it)
            object.insert(it.key(), it.value());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = OneShotUploadBody::post(m_network, request, QJsonDocument(object).toJson(QJsonDocument::Compact));
    } else {
        reply = m_network.get(request);
    }
    // Covers each way out, including the throws. Deletion is deferred because the coroutine may be
    // resumed from within the reply's own signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    auto* watch = new ReplyWatch(reply, m_limits, cancellation.data());

    // Waits without a time limit of its own; the watch's timers guarantee an end.
    co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    // Picks up bytes left unread when the reply finished.
    watch->collect();

    // Judged before the status, because an aborted reply may already have received its headers and
    // would look like a normal answer.
    switch (watch->ending()) {
    case ReplyWatch::Ending::oversized:
        throw AccountError::invalidResponse();
    case ReplyWatch::Ending::timedOut:
        throw AccountTransportError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    case ReplyWatch::Ending::cancelled:
        throw AccountTransportError(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
    case ReplyWatch::Ending::none:
        break;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // Qt reports this when a request had to be sent again but its body could not be read a
        // second time; the caller sees it as a closed connection.
        if (reply->error() == QNetworkReply::ContentReSendError)
            throw AccountTransportError(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
        if (reply->error() != QNetworkReply::NoError)
            throw AccountTransportError(reply->error(), reply->errorString());
        throw AccountError::invalidResponse();
    }
    const QByteArray data = watch->body();
    // Needed besides the watch's check: when the last collect() crosses the limit, the reply is
    // already finished and end() records nothing.
    if (data.size() > m_limits.maximumReplyBytes)
        throw AccountError::invalidResponse();
    const int code = status.toInt();
    if (code >= 200 && code <= 299)
        co_return data;
    QString serviceText;
    try {
        // A 502 with an HTML page fails to decode here and becomes the general unavailable text,
        // still with status 502.
        serviceText = AccountJson::requiredString(AccountJson::object(data), QStringLiteral("error"));
    } catch (const AccountDecodingError&) {
        throw AccountError::http(code, AccountError::unavailableText());
    }
    throw AccountError::serviceAnswered(code, serviceText);
}
