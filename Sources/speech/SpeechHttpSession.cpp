#include "speech/SpeechHttpSession.h"

#include "configuration/L10n.h"
#include "configuration/OneShotUploadBody.h"
#include "llm/CancellationToken.h"
#include "platform/Clock.h"
#include "speech/RecognitionResultReaders.h"
#include "speech/SpeechInputError.h"
#include "speech/SpeechTranscriptionError.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace {

// Whether the exchange itself broke (refused, reset, cut short, TLS, garbled framing):
// then even a status line already read does not make the reply the service's answer. A
// redirect that was not followed is an answer: its status says what happened.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        return false;
    const int code = int(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolFailure;
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

} // namespace

SpeechHttpSession::SpeechHttpSession(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
    m_manager.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

SpeechHttpSession& SpeechHttpSession::shared()
{
    static SpeechHttpSession session;
    return session;
}

QCoro::Task<SpeechHttpReply> SpeechHttpSession::post(QNetworkRequest request, QByteArray body,
                                                     std::shared_ptr<CancellationToken> cancellation)
{
    if (cancellation && cancellation->isCancelled())
        throw SpeechInputError::cancelled();
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(int(m_timeout.count()));

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(OneShotUploadBody::post(m_manager, request, body));
    if (cancellation)
        QObject::connect(cancellation.get(), &CancellationToken::cancelled, reply.get(), &QNetworkReply::abort);
    const bool finished = co_await qCoro(reply.get()).waitForFinished(m_timeout);
    if (cancellation && cancellation->isCancelled()) {
        reply->abort();
        throw SpeechInputError::cancelled();
    }
    // Named in the message of a failure to reach it; never with credentials or query.
    const QString address = request.url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (!finished) {
        reply->abort();
        throw SpeechSystemError(SpeechSystemError::Domain::network, QStringLiteral("The request timed out."),
                                int(QNetworkReply::TimeoutError), address);
    }
    // Qt reports many HTTP statuses (400, 418, 5xx) as errors of its own; a reply that
    // carries a status is the service's answer whatever that error is.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = QNetworkReply::NetworkError(OneShotUploadBody::transportError(*reply));
    if (isTransportFailure(error) || (error != QNetworkReply::NoError && !status.isValid())) {
        const QString description = error == QNetworkReply::OperationCanceledError
            ? QStringLiteral("The request timed out.")
            : reply->errorString();
        throw SpeechSystemError(SpeechSystemError::Domain::network, description, int(error), address);
    }
    co_return SpeechHttpReply {status.isValid() ? status.toInt() : 0, reply->readAll()};
}

SpeechHttpSession& SpeechServices::httpSession() const
{
    return http ? *http : SpeechHttpSession::shared();
}

Clock& SpeechServices::runClock() const
{
    return clock ? *clock : Clock::system();
}

void SpeechServices::throwIfCancelled() const
{
    if (cancellation && cancellation->isCancelled())
        throw SpeechInputError::cancelled();
}

namespace SpeechTranscriptionService {

bool mayCarryCredentials(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("ws"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void requireSecureEndpoint(const QUrl& url, TranscriptionProvider provider)
{
    if (!mayCarryCredentials(url))
        throw SpeechTranscriptionError::requestFailed(
            QStringLiteral(L10N_MARK("语音识别服务地址 {0} 不安全：密钥只经 HTTPS 发送（本机地址除外）。请改用 HTTPS 地址。"))
                .replace(QStringLiteral("{0}"),
                         url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)),
            provider);
}

void validateHTTPResponse(const SpeechHttpReply& reply, TranscriptionProvider provider, const SpeechKeyPlace& keyPlace)
{
    if (reply.status == 0)
        throw SpeechTranscriptionError::requestFailed(QStringLiteral(L10N_MARK("语音转写请求没有返回 HTTP 响应。")),
                                                      provider);
    if (reply.status >= 200 && reply.status <= 299)
        return;
    if (reply.status == 401 || reply.status == 403)
        throw SpeechTranscriptionError::rejectedAPIKey(provider, keyPlace);
    if (const auto message = extractErrorMessage(reply.body))
        throw SpeechTranscriptionError::serviceAnswered(*message, provider);
    throw SpeechTranscriptionError::requestFailed(
        QStringLiteral(L10N_MARK("语音转写请求失败：HTTP {0}")).replace(QStringLiteral("{0}"), QString::number(reply.status)),
        provider);
}

QUrl appendingPathComponent(const QUrl& base, const QString& component)
{
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + component);
    return url;
}

} // namespace SpeechTranscriptionService
