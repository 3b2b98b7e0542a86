/*
 * Runs a call to the "responses" endpoint, either plain or streamed. completeResponse() and
 * streamResponse() wrap a single attempt in a lambda and give it to performWithRetry(). Each
 * attempt builds its URL and body, passes through llmLoggedAttempt(), which supplies the
 * diagnostics object, and ends in plainAttempt() or streamedAttempt(). Those two log a failure and
 * rethrow it, so the retry loop still sees the exception's type and can decide on it.
 */
#include "llm/client/LLMClient.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMHttpTransfer.h"
#include "llm/client/LLMReplyChecks.h"
#include "llm/client/LLMRequestLog.h"
#include "llm/client/LLMResponsesEventStreamReader.h"
#include "llm/client/LLMText.h"
#include "llm/client/LLMTransportError.h"

#include <QJsonDocument>

namespace {

// Rethrows the stored exception to learn its type. The result becomes part of an error detail, for
// example "event_parse_DecodingError".
QString typeName(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMDecodingError&) {
        return QStringLiteral("DecodingError");
    } catch (...) {
        return QStringLiteral("Error");
    }
}

// The answer of a plain attempt, with every line but the diagnostics one.
QCoro::Task<QString> plainAttempt(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload, double timeout,
                                  std::optional<QUuid> traceID, int attempt, int maximumAttempts, QUrl url,
                                  QByteArray body, LLMResponseDiagnostics* diagnostics)
{
    LLMAttempt state{runtime.clock, runtime.clock->uptime(), std::nullopt, diagnostics, traceID, {}};
    LLMClient::logRequestStart(payload, QStringLiteral("nonstream"), timeout, endpoint, traceID, url, body.size(), attempt,
                               maximumAttempts);
    // A lambda, so that the elapsed time is read when the failure is logged and not here. The time
    // to first text is fixed at -1, since a plain reply has no deltas.
    const auto failedLine = [&] {
        return QStringLiteral("llm request ended status=failed scene=") + endpoint.scene + QStringLiteral(" mode=nonstream ")
               + QStringLiteral("provider=") + endpoint.providerFor(url) + QStringLiteral(" host=") + llmHostOf(url)
               + QStringLiteral(" model=") + payload.model + QStringLiteral(" ttftMs=-1 totalMs=")
               + QString::number(state.elapsedMs()) + state.trace();
    };
    try {
        // Plain attempts go through the runtime's shared network object, unlike streamed ones,
        // which create their own.
        LLMHttpTransfer transfer(runtime.sharedNetwork(), LLMHttpTransfer::modelRequest(url, endpoint.apiKey), body,
                                 {LLMHttpTransfer::timeoutFromSeconds(timeout), std::nullopt}, runtime.cancellation);
        QByteArray data;
        // Covers both the head and the body, so a timeout in either becomes requestTimedOut. Other
        // transport errors leave unchanged, which keeps their code available to retryFailure().
        try {
            co_await transfer.waitForHead();
            data = co_await transfer.readAll();
        } catch (const LLMTransportError& error) {
            if (error.code() != LLMTransportError::timedOut)
                throw;
            ORVANE_LOG(QStringLiteral("llm request timeout scene=") + endpoint.scene + QStringLiteral(" mode=nonstream")
                       + state.trace() + QStringLiteral(" elapsedMs=") + QString::number(state.elapsedMs()));
            throw LLMClientError::requestTimedOut();
        }
        // Recorded before the reply is validated, so a rejected reply still leaves its status and
        // content type in the diagnostics.
        diagnostics->received(transfer.statusCode(), transfer.header("Content-Type"), state.elapsedMs());
        // This parse serves the diagnostics only. A body that is not a JSON object just skips the
        // envelope; decodeOutput() works from the raw bytes.
        const QJsonDocument document = QJsonDocument::fromJson(data);
        if (document.isObject())
            diagnostics->envelope(document.object());
        // Must come before decoding, so that a reply refused here is never read as an answer. It
        // gets the current time along with the Retry-After header.
        LLMReplyChecks::validateResponse(transfer.statusCode(), transfer.header("Retry-After"), data, runtime.clock->now());
        const QString answer = LLMReplyChecks::decodeOutput(data);
        ORVANE_LOG(QStringLiteral("llm request completed scene=") + endpoint.scene + QStringLiteral(" mode=nonstream ")
                   + QStringLiteral("provider=") + endpoint.providerFor(url) + QStringLiteral(" host=") + llmHostOf(url)
                   + QStringLiteral(" model=") + payload.model + QStringLiteral(" ") + QStringLiteral("ttftMs=-1 totalMs=")
                   + QString::number(state.elapsedMs()) + QStringLiteral(" outputChars=")
                   + QString::number(LLMText::characterCount(answer)) + state.trace());
        co_return answer;
    } catch (...) {
        // Every failure inside the try ends here, so a timeout writes two lines: the timeout line
        // above and this one. The bare throw keeps the exception as it was.
        ORVANE_LOG(failedLine());
        throw;
    }
}

// Reads the event stream of a streamed attempt; converts reading failures as the
// exchange decides.
QCoro::Task<QString> readEventStream(LLMHttpTransfer* transfer, LLMAttempt* state, LLMResponsesEventStreamReader* reader)
{
    // Held until reading has stopped, so the text and delta count gathered so far can be worked
    // out once for all the branches below.
    std::exception_ptr failure;
    try {
        while (auto chunk = co_await transfer->nextChunk()) {
            const QByteArray bytes = *chunk;
            co_await reader->feed(bytes);
        }
        // Reached only when the chunks ran out without an exception.
        co_await reader->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return reader->accumulatedText();

    // Decides how a failure is reported. A lost connection before any text stays a transport
    // error, which retryFailure() can offer to the retry policy. The same loss after 40 characters
    // becomes streamInterrupted, which is not retried, so text the caller may already have
    // received is not streamed a second time.
    const bool hasText = !reader->accumulatedText().isEmpty();
    const QString progress = QStringLiteral(" deltas=") + QString::number(reader->deltaCount()) + QStringLiteral(" ")
                             + QStringLiteral("outputChars=")
                             + QString::number(LLMText::characterCount(reader->accumulatedText()));
    try {
        // Errors that already have their final meaning, client errors and cancellation, pass
        // through untouched and without a log line here.
        std::rethrow_exception(failure);
    } catch (const LLMClientError&) {
        throw;
    } catch (const LLMCancelledError&) {
        throw;
    } catch (const LLMTransportError& error) {
        if (!hasText) {
            ORVANE_LOG(QStringLiteral("llm stream transport failed beforeDelta code=") + QString::number(error.code())
                       + QStringLiteral(" ") + QStringLiteral("error=") + error.localizedDescription() + state->trace());
            throw;
        }
        ORVANE_LOG(QStringLiteral("llm stream interrupted afterDelta code=") + QString::number(error.code())
                   + QStringLiteral(" ") + QStringLiteral("error=") + error.localizedDescription() + progress + state->trace());
        throw LLMClientError::streamInterrupted(error.localizedDescription());
    } catch (...) {
        const QString description = llmFailureDescription(failure);
        if (!hasText) {
            ORVANE_LOG(QStringLiteral("llm stream parse failed beforeDelta error=") + description);
            // Nothing readable arrived, so the failure is put down to the stream format. This is a
            // client error and therefore ends the retry loop.
            throw LLMClientError::streamingUnsupported(QStringLiteral("event_parse_") + typeName(failure));
        }
        ORVANE_LOG(QStringLiteral("llm stream interrupted afterDelta error=") + description + progress + state->trace());
        throw LLMClientError::streamInterrupted(description);
    }
}

// Makes one streamed attempt. It handles four outcomes in turn: no usable status, a failing
// status, a successful reply that is ordinary JSON, and a real event stream. The diagnostics
// pointer must stay valid until the coroutine has finished.
QCoro::Task<QString> streamedAttempt(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload, double timeout,
                                     std::optional<QUuid> traceID, int attempt, int maximumAttempts, LLMDeltaHandler onDelta,
                                     QUrl url, QByteArray body, LLMResponseDiagnostics* diagnostics)
{
    LLMAttempt state{runtime.clock, runtime.clock->uptime(), std::nullopt, diagnostics, traceID, onDelta};
    LLMClient::logRequestStart(payload, QStringLiteral("stream"), timeout, endpoint, traceID, url, body.size(), attempt,
                               maximumAttempts);
    const QString provider = endpoint.providerFor(url);
    // The caller passes the timing part as text, because an event stream reports a time to first
    // text and a delta count while a JSON reply has neither.
    const auto completedLine = [&](const QString& mode, const QString& timing, const QString& answer) {
        return QStringLiteral("llm request completed scene=") + endpoint.scene + QStringLiteral(" mode=") + mode
               + QStringLiteral(" ") + QStringLiteral("provider=") + provider + QStringLiteral(" host=") + llmHostOf(url)
               + QStringLiteral(" model=") + payload.model + QStringLiteral(" ") + timing + QStringLiteral(" ")
               + QStringLiteral("outputChars=") + QString::number(LLMText::characterCount(answer)) + state.trace();
    };
    // A session of its own per attempt: nothing is reused or kept between attempts.
    auto session = std::make_unique<QNetworkAccessManager>();
    // Declared after the session it uses, so on normal return it is destroyed first.
    std::unique_ptr<LLMHttpTransfer> transfer;
    try {
        const auto limit = LLMHttpTransfer::timeoutFromSeconds(timeout);
        transfer = std::make_unique<LLMHttpTransfer>(*session, LLMHttpTransfer::modelRequest(url, endpoint.apiKey), body,
                                                     LLMHttpTransfer::Limits{limit, limit}, runtime.cancellation);
        // Covers only the wait for the head, hence phase=initialResponse in the log. A timeout
        // while events are being read is dealt with in readEventStream().
        try {
            co_await transfer->waitForHead();
        } catch (const LLMTransportError& error) {
            if (error.code() != LLMTransportError::timedOut)
                throw;
            ORVANE_LOG(QStringLiteral("llm request timeout scene=") + endpoint.scene + QStringLiteral(" mode=stream")
                       + state.trace() + QStringLiteral(" elapsedMs=") + QString::number(state.elapsedMs())
                       + QStringLiteral(" phase=initialResponse"));
            throw LLMClientError::requestTimedOut();
        }
        const std::optional<int> status = transfer->statusCode();
        const QString contentType = transfer->header("Content-Type");
        diagnostics->received(status, contentType, state.elapsedMs());
        if (!status)
            throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("LLM 返回了无效响应。")));

        // The error body is read before the status is sorted, as validateResponse() needs it.
        if (*status < 200 || *status > 299) {
            const QByteArray errorBody = co_await transfer->readAll();
            // These statuses are taken to mean that the endpoint cannot stream: 404 gives the
            // detail "http_404". Others, such as 429 or 503, go on to validateResponse() with
            // their Retry-After header.
            static const QList<int> streamingUnsupportedStatusCodes = {400, 404, 405, 415, 422, 501};
            if (streamingUnsupportedStatusCodes.contains(*status))
                throw LLMClientError::streamingUnsupported(QStringLiteral("http_") + QString::number(*status));
            LLMReplyChecks::validateResponse(status, transfer->header("Retry-After"), errorBody, runtime.clock->now());
            // Reached only if validateResponse() returns without throwing; it keeps a failing
            // status from falling through to the success path.
            throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("LLM 请求失败：HTTP {0}")).replace(QStringLiteral("{0}"), QString::number(*status)));
        }

        // A successful reply may still be plain JSON. The test ignores case and looks for a part
        // of the header, so "Text/Event-Stream; charset=utf-8" counts as a stream.
        if (!contentType.toLower().contains(QLatin1String("text/event-stream"))) {
            const QByteArray data = co_await transfer->readAll();
            const QJsonDocument document = QJsonDocument::fromJson(data);
            if (document.isObject())
                diagnostics->envelope(document.object());
            const QString answer = LLMReplyChecks::decodeOutput(data);
            // Hands over the whole answer as a single delta, so a caller that shows only deltas
            // still gets the text.
            if (onDelta)
                co_await onDelta(answer);
            ORVANE_LOG(completedLine(QStringLiteral("stream-compatible-json"),
                                     QStringLiteral("ttftMs=-1 totalMs=") + QString::number(state.elapsedMs()), answer));
            co_return answer;
        }

        // The reader and readEventStream() work on the same attempt state, which is where the time
        // to first text in the log lines comes from.
        LLMResponsesEventStreamReader reader(state);
        const QString accumulated = co_await readEventStream(transfer.get(), &state, &reader);
        const QString answer = LLMText::trimmed(accumulated);
        // Comes before the emptiness test, so a stream that simply stops without text is reported
        // as interrupted and not as an empty answer. Text without a confirmed completion is
        // refused too.
        if (!reader.completionConfirmed())
            throw LLMClientError::streamInterrupted(QStringLiteral(L10N_MARK("未收到模型完成事件，请重试。")));
        // Tests the trimmed text, so an answer made only of white space counts as empty.
        if (answer.isEmpty())
            throw LLMClientError::emptyResponse();
        ORVANE_LOG(completedLine(QStringLiteral("stream"),
                                 QStringLiteral("ttftMs=") + QString::number(state.ttftMs()) + QStringLiteral(" ")
                                     + QStringLiteral("totalMs=") + QString::number(state.elapsedMs())
                                     + QStringLiteral(" deltas=") + QString::number(reader.deltaCount()),
                                 answer));
        co_return answer;
    } catch (...) {
        // The transfer goes before the session it runs on. Both are released before the exception
        // leaves, so nothing of this attempt is open when the retry loop starts waiting.
        transfer.reset();
        session.reset();
        ORVANE_LOG(QStringLiteral("llm request ended status=failed scene=") + endpoint.scene + QStringLiteral(" mode=stream ")
                   + QStringLiteral("provider=") + provider + QStringLiteral(" host=") + llmHostOf(url) + QStringLiteral(" ")
                   + QStringLiteral("model=") + payload.model + QStringLiteral(" ") + QStringLiteral("ttftMs=")
                   + QString::number(state.ttftMs()) + QStringLiteral(" ") + QStringLiteral("totalMs=")
                   + QString::number(state.elapsedMs()) + state.trace());
        throw;
    }
}

} // namespace

// Builds the URL and body for one plain attempt and runs it under llmLoggedAttempt().
QCoro::Task<QString> LLMClient::completeResponseAttempt(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                                        double timeout, std::optional<QUuid> traceID, int attempt,
                                                        int maximumAttempts)
{
    const QUrl url = endpointURL(endpoint.baseURL, QStringLiteral("responses"));
    const QByteArray body = payload.encoded();
    // Captures copies, and plainAttempt() takes its arguments by value, so the running coroutine
    // depends on no local of this function. Only the diagnostics pointer refers to something
    // outside it.
    const auto run = [=](LLMResponseDiagnostics* diagnostics) {
        return plainAttempt(runtime, endpoint, payload, timeout, traceID, attempt, maximumAttempts, url, body, diagnostics);
    };
    QString answer = co_await llmLoggedAttempt(*runtime.clock, endpoint.scene, traceID, run);
    co_return answer;
}

// The model and scene are copied out for the log lines of the retry loop, which knows nothing of
// the payload.
QCoro::Task<QString> LLMClient::completeResponse(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                                 double timeout, std::optional<QUuid> traceID)
{
    const QString model = payload.model;
    const QString scene = endpoint.scene;
    const QString mode = QStringLiteral("nonstream");
    // Called once per attempt with a number starting at 1, so the body is encoded anew each time.
    const AttemptOperation operation = [=](int attempt, int maximumAttempts) {
        return completeResponseAttempt(runtime, endpoint, payload, timeout, traceID, attempt, maximumAttempts);
    };
    QString answer = co_await performWithRetry(runtime, mode, scene, model, traceID, operation);
    co_return answer;
}

// Same shape as the plain version, with the delta handler passed along as well.
QCoro::Task<QString> LLMClient::streamResponseAttempt(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                                      double timeout, std::optional<QUuid> traceID, int attempt,
                                                      int maximumAttempts, LLMDeltaHandler onDelta)
{
    const QUrl url = endpointURL(endpoint.baseURL, QStringLiteral("responses"));
    const QByteArray body = payload.encoded();
    const auto run = [=](LLMResponseDiagnostics* diagnostics) {
        return streamedAttempt(runtime, endpoint, payload, timeout, traceID, attempt, maximumAttempts, onDelta, url, body,
                               diagnostics);
    };
    QString answer = co_await llmLoggedAttempt(*runtime.clock, endpoint.scene, traceID, run);
    co_return answer;
}

// All attempts share one onDelta. A second attempt does not reset it, which is why
// readEventStream() turns a failure after text into an error that is not retried.
QCoro::Task<QString> LLMClient::streamResponse(LLMRuntime runtime, LLMEndpoint endpoint, LLMResponsesRequest payload,
                                               double timeout, std::optional<QUuid> traceID, LLMDeltaHandler onDelta)
{
    const QString model = payload.model;
    const QString scene = endpoint.scene;
    const QString mode = QStringLiteral("stream");
    const AttemptOperation operation = [=](int attempt, int maximumAttempts) {
        return streamResponseAttempt(runtime, endpoint, payload, timeout, traceID, attempt, maximumAttempts, onDelta);
    };
    QString answer = co_await performWithRetry(runtime, mode, scene, model, traceID, operation);
    co_return answer;
}
