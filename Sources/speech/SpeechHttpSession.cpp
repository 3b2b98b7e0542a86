#include "speech/SpeechHttpSession.h"

#include "configuration/L10n.h"
#include "configuration/OneShotUploadBody.h"
#include "llm/client/CancellationToken.h"
#include "platform/Clock.h"
#include "platform/ServiceRequest.h"
#include "speech/RecognitionResultReaders.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/SpeechTranscriptionError.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>

#include <QCoro/QCoroSignal>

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

// What the network thread read of a finished reply.
struct Outcome {
    QVariant status;
    int error = 0;
    QString errorString;
    QByteArray body;
};

} // namespace

SpeechHttpSession::SpeechHttpSession(std::chrono::milliseconds timeout)
    : m_manager(new QNetworkAccessManager)
    , m_timeout(timeout)
{
    ServiceRequest::isolate(*m_manager, ServiceRequest::Redirects::sameOrigin);
    m_manager->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("Orvane.SpeechHttp"));
    m_thread.start();
}

SpeechHttpSession::~SpeechHttpSession()
{
    // The manager and its replies end on their own thread.
    QMetaObject::invokeMethod(m_manager, [manager = m_manager] { delete manager; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait(QDeadlineTimer(5000));
}

SpeechHttpSession& SpeechHttpSession::shared()
{
    // Never destroyed: its thread runs until the process ends.
    static SpeechHttpSession* session = new SpeechHttpSession;
    return *session;
}

QCoro::Task<SpeechHttpReply> SpeechHttpSession::post(QNetworkRequest request, QByteArray body,
                                                     std::shared_ptr<CancellationToken> cancellation)
{
    if (cancellation && cancellation->isCancelled())
        throw SpeechInputError::cancelled();
    ServiceRequest::isolate(request, ServiceRequest::Redirects::sameOrigin);
    request.setTransferTimeout(int(m_timeout.count()));

    // Made, read and deleted on the network thread; `done` fires here once it finished.
    const auto outcome = std::make_shared<Outcome>();
    const auto done = CancellationToken::make();
    QPointer<QNetworkReply> reply;
    QMetaObject::invokeMethod(m_manager, [&] {
        reply = OneShotUploadBody::post(*m_manager, request, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply = reply.data(), outcome, done] {
            outcome->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            outcome->error = OneShotUploadBody::transportError(*reply);
            outcome->errorString = reply->errorString();
            outcome->body = reply->readAll();
            reply->deleteLater();
            QMetaObject::invokeMethod(done.get(), [done] { done->cancel(); });
        });
    }, Qt::BlockingQueuedConnection);
    // On the network thread, where a reply that already finished may be gone.
    const auto abort = [manager = m_manager, reply] {
        QMetaObject::invokeMethod(manager, [reply] {
            if (reply)
                reply->abort();
        });
    };
    if (cancellation)
        QObject::connect(cancellation.get(), &CancellationToken::cancelled, done.get(), abort);
    if (!done->isCancelled()) {
        const auto settled = co_await qCoro(done.get(), &CancellationToken::cancelled, m_timeout);
        Q_UNUSED(settled);
    }
    if (cancellation && cancellation->isCancelled()) {
        abort();
        throw SpeechInputError::cancelled();
    }
    // Named in the message of a failure to reach it; never with credentials or query.
    const QString address = request.url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (!done->isCancelled()) {
        abort();
        throw SpeechSystemError(SpeechSystemError::Domain::network, QStringLiteral("The request timed out."),
                                int(QNetworkReply::TimeoutError), address);
    }
    // Qt reports many HTTP statuses (400, 418, 5xx) as errors of its own; a reply that
    // carries a status is the service's answer whatever that error is.
    const QVariant status = outcome->status;
    const auto error = QNetworkReply::NetworkError(outcome->error);
    if (isTransportFailure(error) || (error != QNetworkReply::NoError && !status.isValid())) {
        const QString description = error == QNetworkReply::OperationCanceledError
            ? QStringLiteral("The request timed out.")
            : outcome->errorString;
        throw SpeechSystemError(SpeechSystemError::Domain::network, description, int(error), address);
    }
    co_return SpeechHttpReply {status.isValid() ? status.toInt() : 0, outcome->body};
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
