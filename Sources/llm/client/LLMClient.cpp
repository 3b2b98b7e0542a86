/*
 * Surrounds the model exchanges with their helpers: defaults for jitter, network session and
 * provider name, request URLs, the request-begin log line and the extraction of JSON from answers.
 * streamedOrPlain() joins the two Responses exchanges: it tries the stream first and repeats the
 * request plainly only when the service turns out not to support streaming. The one thing kept
 * between calls is the process-wide network manager.
 */
#include "llm/client/LLMClient.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>

double LLMRuntime::nextJitterUnit() const
{
    return jitterUnit ? jitterUnit() : QRandomGenerator::global()->generateDouble();
}

QNetworkAccessManager& LLMRuntime::sharedNetwork() const
{
    if (network)
        return *network;
    // The application object owns the manager and deletes it with itself. QPointer then reads as
    // null, so a later call creates a new manager instead of using a dangling one. The first call
    // belongs on the application's thread, since parent and child must share a thread.
    static QPointer<QNetworkAccessManager> processWide;
    if (!processWide)
        processWide = new QNetworkAccessManager(QCoreApplication::instance());
    return *processWide;
}

QString LLMEndpoint::providerFor(const QUrl& url) const
{
    if (providerName)
        return providerName(url);
    return url.host().isEmpty() ? QStringLiteral("unknown") : url.host().toLower();
}

QUrl LLMClient::endpointURL(const QUrl& baseURL, const QString& component)
{
    QUrl url = baseURL;
    QString path = url.path();
    // Ensures a slash before the component: the paths "/v1" and "/v1/" both become
    // "/v1/chat/completions", and an empty path becomes "/chat/completions".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + component);

    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // A host that is not an IP literal gives a null QHostAddress, which is not loopback, so
    // "localhost" is the only name accepted here.
    const bool loopback = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    // The message shows the base URL without its user info, so a password written into the URL
    // does not reach the error text.
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback))
        throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("模型服务地址必须使用 HTTPS（本机地址除外）：{0}"))
                                                .replace(QStringLiteral("{0}"), baseURL.toString(QUrl::RemoveUserInfo)));
    return url;
}

void LLMClient::logRequestStart(const LLMResponsesRequest& payload, const QString& mode, double timeout,
                                const LLMEndpoint& endpoint, const std::optional<QUuid>& traceID, const QUrl& url,
                                qsizetype bodyBytes, int attempt, int maximumAttempts)
{
    // Reports where the key came from, not the key itself. The timeout loses its fraction: 59.9 is
    // logged as 59.
    ORVANE_LOG(QStringLiteral("llm request begin scene=") + endpoint.scene + QStringLiteral(" mode=") + mode + QStringLiteral(" ")
               + QStringLiteral("provider=") + endpoint.providerFor(url) + QStringLiteral(" host=")
               + llmHostOf(url) + QStringLiteral(" ")
               + QStringLiteral("model=") + payload.model + QStringLiteral(" timeoutSec=") + QString::number(qint64(timeout))
               + QStringLiteral(" ") + QStringLiteral("bodyBytes=") + QString::number(bodyBytes) + QStringLiteral(" ")
               + QStringLiteral("keyScope=") + (endpoint.sceneSpecificAPIKey ? QStringLiteral("scene") : QStringLiteral("fallback"))
               + QStringLiteral(" ") + QStringLiteral("baseScope=")
               + (endpoint.sceneSpecificBaseURL ? QStringLiteral("scene") : QStringLiteral("fallback")) + QStringLiteral(" ")
               + QStringLiteral("configSource=") + (endpoint.cloudConfigured ? QStringLiteral("cloud") : QStringLiteral("local"))
               + QStringLiteral(" ") + QStringLiteral("configRevision=") + QString::number(endpoint.configRevision)
               + QStringLiteral(" reasoning=")
               + (payload.reasoning ? payload.reasoning->effort : QStringLiteral("provider_default")) + QStringLiteral(" ")
               + QStringLiteral("attempt=") + QString::number(attempt) + QStringLiteral("/") + QString::number(maximumAttempts)
               + llmTraceSuffix(traceID));
}

QString LLMClient::extractJSON(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Text that already starts like JSON is returned whole, including anything that follows the
    // JSON.
    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('[')))
        return trimmed;
    const qsizetype open = trimmed.indexOf(QLatin1Char('{'));
    const qsizetype close = trimmed.lastIndexOf(QLatin1Char('}'));
    // Takes the span from the first "{" to the last "}": in `Result: {"a":1}.` open is 8 and close
    // is 14, so 7 characters remain. A missing "}" gives close -1 and fails the test, and the
    // trimmed text is returned.
    if (open >= 0 && close >= open)
        return trimmed.mid(open, close - open + 1);
    return trimmed;
}

QCoro::Task<QString> LLMClient::streamedOrPlain(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                                double timeout, bool streamingEnabled, std::optional<QUuid> traceID,
                                                LLMDeltaHandler onDelta)
{
    // Arguments of awaited coroutine calls are named locals: GCC 12 mishandles
    // temporaries in co_await operands.
    if (!streamingEnabled) {
        // The plain exchange takes no delta handler, so onDelta is not called on this path.
        QString answer = co_await completeResponse(runtime, endpoint, payload, timeout, traceID);
        co_return answer;
    }

    const LLMResponsesRequest streamedPayload = payload.withStream(true);
    std::optional<QString> answer;
    // Carries the reason out of the handler, because C++ does not allow co_await inside a catch
    // block; the plain request has to start after it.
    std::optional<QString> fallbackReason;
    try {
        answer = co_await streamResponse(runtime, endpoint, streamedPayload, timeout, traceID, onDelta);
    } catch (const LLMClientError& error) {
        if (!error.is(LLMClientError::Case::streamingUnsupported))
            throw;
        fallbackReason = error.detail();
    }
    // Past this point the stream was refused, so fallbackReason is set and can be dereferenced.
    if (answer)
        co_return *answer;
    ORVANE_LOG(QStringLiteral("llm stream fallback reason=") + *fallbackReason);
    const LLMResponsesRequest plainPayload = payload.withStream(std::nullopt);
    // The fall-back gets the full timeout again and a retry loop of its own.
    QString plainAnswer = co_await completeResponse(runtime, endpoint, plainPayload, timeout, traceID);
    co_return plainAnswer;
}
