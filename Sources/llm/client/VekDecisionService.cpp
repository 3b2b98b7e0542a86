/*
 * Sends one question set to the decision service and turns the reply into a record or a typed
 * error. decide checks the questions and the key, has endpointURL form and vet the address, and
 * encodes the body, all before a transfer exists. It then waits for the response head and lets the
 * status choose the path: a failure status has a short body read for its detail, a success status
 * has the body decoded. Both paths read through readBody, each with its own size limit.
 */
#include "llm/client/VekDecisionService.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMHttpTransfer.h"
#include "platform/ServiceRequest.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <memory>

namespace VekDecisionService {
namespace {

// Reads the body as it comes, keeping at most `limit` bytes; stops reading there.
QCoro::Task<QByteArray> readBody(LLMHttpTransfer& transfer, qsizetype limit)
{
    QByteArray body;
    // The test is <= so that a body of exactly `limit` bytes is still read to its end; one chunk
    // past that ends the loop, and the excess is cut off below without telling the caller.
    while (body.size() <= limit) {
        const std::optional<QByteArray> chunk = co_await transfer.nextChunk();
        if (!chunk)
            break;
        body += *chunk;
    }
    if (body.size() > limit)
        body.truncate(limit);
    co_return body;
}

QString failureDetail(const QByteArray& body, int status)
{
    // Details are tried from most to least helpful: the message in the service's error envelope,
    // then the raw text, then the bare status.
    if (const auto message = vekErrorEnvelopeMessage(body))
        return *message;
    // Stateless counts an unfinished sequence at the end as an error, so a body cut in the middle
    // of a character falls through to the status text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (!decoder.hasError())
        return text;
    return QStringLiteral("HTTP ") + QString::number(status);
}

} // namespace

QUrl endpointURL(const QUrl& baseURL)
{
    QUrl url = baseURL;
    QString path = url.path();
    // "/v1//" becomes "/v1", which gives "/v1/tarnwick". A path already ending in the component is
    // only inspected, so its trailing slash stays in the URL.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString last = path.section(QLatin1Char('/'), -1);
    if (last.toLower() != QLatin1String("tarnwick"))
        url.setPath(path + QStringLiteral("/tarnwick"));
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const bool loopback = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback)) {
        throw VekDecisionError::invalidRequest(QStringLiteral(L10N_MARK("模型服务地址必须使用 HTTPS（本机地址除外）：{0}"))
                                                   .replace(QStringLiteral("{0}"), baseURL.toString(QUrl::RemoveUserInfo)));
    }
    return url;
}

QCoro::Task<VekDecisionResponse> decide(LLMCallContext context, VekValue state, VekQuestions questions, double timeout)
{
    // One call never mixes two cloud documents.
    if (!context.configuration.context().isPinned())
        context.configuration = context.configuration.withSnapshot();
    // Refers to the coroutine's own copy of the context, so it stays valid across each co_await.
    const AppConfiguration& configuration = context.configuration;

    if (questions.isEmpty())
        throw VekDecisionError::invalidRequest(QStringLiteral(L10N_MARK("至少需要一个问题。")));
    const std::optional<QString> apiKey = configuration.vekAPIKey();
    if (!apiKey)
        throw VekDecisionError::missingAPIKey();
    const QUrl url = endpointURL(configuration.vekBaseURL());
    const QByteArray body = VekDecisionRequest::encode(configuration.vekModel(), state, questions);

    QNetworkRequest request = ServiceRequest::make(url);
    request.setRawHeader("Authorization", "Bearer " + apiKey->toUtf8());
    request.setRawHeader("Content-Type", "application/json");

    Clock& clock = *context.runtime.clock;
    const double started = clock.uptime();
    // A session of the call's own: nothing is shared with other calls.
    auto network = std::make_unique<QNetworkAccessManager>();
    ServiceRequest::isolate(*network);
    const std::chrono::milliseconds limit = LLMHttpTransfer::timeoutFromSeconds(timeout);
    // Qt's own transfer time-out restarts with every byte; both timers here end the whole
    // exchange at `timeout`.
    auto transfer = std::make_unique<LLMHttpTransfer>(*network, request, body, LLMHttpTransfer::Limits {limit, limit},
                                                      context.runtime.cancellation);
    // The transfer is declared after the network manager, so it is destroyed first on every way
    // out, exceptions included.
    co_await transfer->waitForHead();
    const std::optional<int> status = transfer->statusCode();
    if (!status)
        throw VekDecisionError::invalidResponse();
    if (*status < 200 || *status > 299) {
        const QByteArray failureBody = co_await readBody(*transfer, maximumErrorBodyBytes);
        throw VekDecisionError::requestFailed(failureDetail(failureBody, *status));
    }
    const QByteArray successBody = co_await readBody(*transfer, maximumBodyBytes);
    // Whole milliseconds, rounded down: 1.2349 s gives 1234.
    const qint64 elapsedMs = qint64(std::max(0.0, std::floor((clock.uptime() - started) * 1000.0)));
    VekDecisionResponse response;
    // Only VekReadError is translated; anything else thrown passes through unchanged.
    try {
        response = VekDecisionResponse::decode(successBody);
    } catch (const VekReadError& error) {
        throw VekDecisionError::decodingFailed(error.description());
    }
    const qsizetype asked = questions.size();
    ORVANE_LOG(QStringLiteral("vek decision completed model=") + response.model + QStringLiteral(" questions=")
               + QString::number(asked) + QStringLiteral(" elapsedMs=") + QString::number(elapsedMs)
               + QStringLiteral(" inputTokens=") + QString::number(response.usage ? response.usage->inputTokens : -1)
               + QStringLiteral(" outputTokens=") + QString::number(response.usage ? response.usage->outputTokens : -1));
    co_return response;
}

} // namespace VekDecisionService
