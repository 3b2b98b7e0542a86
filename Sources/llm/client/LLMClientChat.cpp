/*
 * Sends chat/completions requests, plain or streamed, and returns the trimmed answer.
 * chatCompletionResponse() gives the retry loop an operation that runs one attempt;
 * chatCompletionResponseAttempt() builds the URL and body, and chatAttempt() makes the exchange.
 * For a stream, readChatStream() cuts the bytes into lines and takeChatLine() interprets them.
 * Both work on one ChatStream, whose text and finished flag decide afterwards between success, an
 * empty answer and an interrupted stream.
 */
#include "llm/client/LLMClient.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMChatCompletionsResponse.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMHttpTransfer.h"
#include "llm/client/LLMReplyChecks.h"
#include "llm/client/LLMRequestLog.h"
#include "llm/client/LLMText.h"
#include "llm/client/LLMTransportError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Spaces and tabs only, as the data lines of chat streams are trimmed.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // Both loops stop where start meets end, so text of blanks only gives an empty string.
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

LLMChatCompletionsRequest chatRequest(const LLMEndpoint& endpoint, const LLMChatCall& call)
{
    // The order carries the meaning: system prompt, earlier turns oldest to newest as given, then
    // the new user prompt.
    QList<LLMChatMessage> messages;
    messages.append({QStringLiteral("system"), call.systemPrompt});
    for (const auto& turn : call.conversation)
        messages.append({turn.role, turn.content});
    messages.append({QStringLiteral("user"), call.userPrompt});
    std::optional<QString> effort;
    if (endpoint.reasoning)
        effort = endpoint.reasoning->effort;
    // Aggregate initialisation: the values must follow the field order of
    // LLMChatCompletionsRequest.
    return {call.model, messages, call.maxOutputTokens, call.streamingEnabled, effort};
}

// The stream state of one chat attempt.
struct ChatStream {
    // Untrimmed text of the pieces so far. When it is not empty, a failure counts as an
    // interruption of a started answer.
    QString accumulated;
    // Kept as bytes, because a UTF-8 character can be split between two chunks and must not be
    // decoded until its line is whole.
    QByteArray lineBuffer;
    // "[DONE]" or a finish reason arrived: the answer is complete.
    bool finished = false;
};

// The line is taken by value since the coroutine may suspend in onDelta. The two pointers must
// stay valid until it ends, which holds while the caller awaits it.
QCoro::Task<> takeChatLine(QByteArray line, ChatStream* stream, LLMAttempt* state)
{
    QString text = QString::fromUtf8(line);
    // Lines are split at "\n" alone, so a CRLF ending leaves its "\r" here.
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    // Blank lines, comments and other event-stream fields carry no answer text.
    if (!text.startsWith(QLatin1String("data:")))
        co_return;
    // 5 is the length of "data:"; the blank after the colon is optional.
    const QString payload = trimSpacesAndTabs(text.mid(5));
    if (payload == QLatin1String("[DONE]")) {
        stream->finished = true;
        co_return;
    }
    // A service that fails mid-stream sends an error object instead of a chunk: its message
    // is the answer's failure, not a broken connection.
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    if (document.isObject()) {
        const QJsonObject event = document.object();
        const QJsonValue error = event.value(QStringLiteral("error"));
        // A null "error" member counts as no error, and the chunk is read as usual.
        if (!error.isUndefined() && !error.isNull()) {
            // The message comes from streamErrorMessage() first, then from an "error" that is
            // itself a non-blank string, and last from a general text.
            std::optional<QString> message = LLMReplyChecks::streamErrorMessage(event);
            if (!message && error.isString() && !error.toString().trimmed().isEmpty())
                message = error.toString();
            throw LLMClientError::requestFailed(message.value_or(QStringLiteral(L10N_MARK("LLM 流式请求失败。"))));
        }
    }
    LLMChatCompletionsResponse chunk;
    // A payload that does not decode, such as an object without "choices", is passed over and the
    // stream goes on.
    try {
        chunk = LLMChatCompletionsResponse::decode(payload.toUtf8());
    } catch (const LLMDecodingError&) {
        co_return;
    }
    if (chunk.choices.isEmpty())
        co_return;
    const LLMChatChoice& choice = chunk.choices.first();
    // Checked before the delta, because a closing chunk may have a finish reason and no content,
    // and the return below would skip it.
    if (choice.finishReason)
        stream->finished = true;
    if (!choice.delta || !choice.delta->content || choice.delta->content->isEmpty())
        co_return;
    const QString piece = *choice.delta->content;
    // Set once, by the first non-empty piece; a chunk that only names the role does not count as
    // first text.
    if (!state->firstDeltaAt)
        state->firstDeltaAt = state->clock->uptime();
    // Added before the handler runs, so if the handler throws, the text already counts as
    // received.
    stream->accumulated += piece;
    if (state->onDelta)
        co_await state->onDelta(piece);
}

QCoro::Task<> readChatStream(LLMHttpTransfer* transfer, ChatStream* stream, LLMAttempt* state)
{
    // Runs until the transfer has no more chunks; "[DONE]" only sets the flag and does not end the
    // loop.
    while (auto chunk = co_await transfer->nextChunk()) {
        const QByteArray bytes = *chunk;
        qsizetype start = 0;
        // One chunk can hold several lines or part of one: `data: a\nda` followed by `ta: b\n`
        // gives the lines `data: a` and `data: b`.
        while (start < bytes.size()) {
            const qsizetype newline = bytes.indexOf('\n', start);
            if (newline < 0) {
                stream->lineBuffer.append(bytes.constData() + start, bytes.size() - start);
                break;
            }
            stream->lineBuffer.append(bytes.constData() + start, newline - start);
            start = newline + 1;
            // Empties the buffer before the await, so the next line starts from nothing.
            const QByteArray line = std::exchange(stream->lineBuffer, QByteArray());
            co_await takeChatLine(line, stream, state);
        }
    }
    // A last line that ends without a newline is still taken.
    if (!stream->lineBuffer.isEmpty()) {
        const QByteArray line = std::exchange(stream->lineBuffer, QByteArray());
        co_await takeChatLine(line, stream, state);
    }
}

QCoro::Task<QString> chatAttempt(LLMRuntime runtime, LLMEndpoint endpoint, LLMChatCall call, int attempt, int maximumAttempts,
                                 QUrl url, QByteArray body, LLMResponseDiagnostics* diagnostics)
{
    // Created anew for each attempt, so the timings leave out earlier attempts and the waits
    // between them.
    LLMAttempt state{runtime.clock, runtime.clock->uptime(), std::nullopt, diagnostics, call.traceID, call.onDelta};
    const QString mode = call.streamingEnabled ? QStringLiteral("stream") : QStringLiteral("nonstream");
    const QString provider = endpoint.providerFor(url);
    ORVANE_LOG(QStringLiteral("llm request begin scene=") + endpoint.scene + QStringLiteral(" mode=") + mode + QStringLiteral(" ")
               + QStringLiteral("api=chatCompletions provider=") + provider + QStringLiteral(" ") + QStringLiteral("host=")
               + llmHostOf(url) + QStringLiteral(" model=") + call.model + QStringLiteral(" ") + QStringLiteral("timeoutSec=")
               + QString::number(qint64(call.timeout)) + QStringLiteral(" bodyBytes=") + QString::number(body.size())
               + QStringLiteral(" ") + QStringLiteral("attempt=") + QString::number(attempt) + QStringLiteral("/")
               + QString::number(maximumAttempts) + state.trace());
    // Captures by reference and reads the clock when called, so it is called once the answer is
    // ready. For a plain request ttftMs stays -1, since nothing sets firstDeltaAt.
    const auto completedLine = [&](const QString& answer) {
        return QStringLiteral("llm request completed scene=") + endpoint.scene + QStringLiteral(" mode=") + mode
               + QStringLiteral(" api=chatCompletions ") + QStringLiteral("provider=") + provider + QStringLiteral(" host=")
               + llmHostOf(url) + QStringLiteral(" model=") + call.model + QStringLiteral(" ") + QStringLiteral("ttftMs=")
               + QString::number(state.ttftMs()) + QStringLiteral(" ") + QStringLiteral("totalMs=")
               + QString::number(state.elapsedMs()) + QStringLiteral(" ") + QStringLiteral("outputChars=")
               + QString::number(LLMText::characterCount(answer)) + state.trace();
    };

    const QNetworkRequest request = LLMHttpTransfer::modelRequest(url, endpoint.apiKey);
    const auto idle = LLMHttpTransfer::timeoutFromSeconds(call.timeout);

    ChatStream stream;
    try {
        LLMHttpTransfer transfer(runtime.sharedNetwork(), request, body, {idle, std::nullopt}, runtime.cancellation);
        co_await transfer.waitForHead();
        const std::optional<int> status = transfer.statusCode();
        const QString retryAfter = transfer.header("Retry-After");

        if (!call.streamingEnabled) {
            // The body is read before the status is judged, because validateResponse() also takes
            // the body.
            const QByteArray data = co_await transfer.readAll();
            diagnostics->received(status, transfer.header("Content-Type"), state.elapsedMs());
            LLMReplyChecks::validateResponse(status, retryAfter, data, runtime.clock->now());
            const LLMChatCompletionsResponse reply = LLMChatCompletionsResponse::decode(data);
            QString answer;
            // No choices, no message, no content and blank content all end as an empty answer,
            // which is reported as a failure.
            if (!reply.choices.isEmpty() && reply.choices.first().message && reply.choices.first().message->content)
                answer = LLMText::trimmed(*reply.choices.first().message->content);
            if (answer.isEmpty())
                throw LLMClientError::emptyResponse();
            ORVANE_LOG(completedLine(answer));
            co_return answer;
        }

        diagnostics->received(status, transfer.header("Content-Type"), state.elapsedMs());
        // Must come before the range test, which dereferences the status.
        if (!status)
            throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("LLM 返回了无效响应。")));
        // An error status is settled before any line is parsed: its body is read whole and handed
        // to validateResponse().
        if (*status < 200 || *status > 299) {
            const QByteArray errorBody = co_await transfer.readAll();
            LLMReplyChecks::validateResponse(status, retryAfter, errorBody, runtime.clock->now());
        }

        // Kept so the failure can be judged together with the text that arrived before it.
        std::exception_ptr readFailure;
        try {
            co_await readChatStream(&transfer, &stream, &state);
        } catch (...) {
            readFailure = std::current_exception();
        }
        if (readFailure) {
            // Cancellation and the client's own errors leave unchanged even after some text; other
            // failures depend on whether text had arrived.
            bool ownFailure = false;
            try {
                std::rethrow_exception(readFailure);
            } catch (const LLMCancelledError&) {
                ownFailure = true;
            } catch (const LLMClientError&) {
                ownFailure = true; // the service's own error, whatever came before it
            } catch (...) {
            }
            // With no text yet, the original error goes out and keeps its type for the retry loop
            // to classify. After the first piece it becomes streamInterrupted, with the original
            // description as detail.
            if (ownFailure || stream.accumulated.isEmpty())
                std::rethrow_exception(readFailure);
            const QString description = llmFailureDescription(readFailure);
            ORVANE_LOG(QStringLiteral("llm stream interrupted afterDelta api=chatCompletions ") + QStringLiteral("error=")
                       + description + QStringLiteral(" outputChars=")
                       + QString::number(LLMText::characterCount(stream.accumulated)) + state.trace());
            throw LLMClientError::streamInterrupted(description);
        }
        // The pieces went to onDelta untrimmed, so the returned answer can differ from their sum
        // in its outer white space.
        const QString answer = LLMText::trimmed(stream.accumulated);
        // Tested before the finished flag, so a stream that brought no text is reported as empty
        // even when it also lacks its end mark.
        if (answer.isEmpty())
            throw LLMClientError::emptyResponse();
        // An answer that stopped without "[DONE]" or a finish reason may be cut short.
        if (!stream.finished)
            throw LLMClientError::streamInterrupted(QStringLiteral(L10N_MARK("未收到模型完成事件，请重试。")));
        ORVANE_LOG(completedLine(answer));
        co_return answer;
    } catch (...) {
        // Failures inside the try, cancellation included, get this one line before they go on to
        // the caller.
        ORVANE_LOG(QStringLiteral("llm request ended status=failed scene=") + endpoint.scene + QStringLiteral(" ")
                   + QStringLiteral("mode=") + mode + QStringLiteral(" api=chatCompletions ") + QStringLiteral("provider=")
                   + provider + QStringLiteral(" host=") + llmHostOf(url) + QStringLiteral(" model=") + call.model
                   + QStringLiteral(" ") + QStringLiteral("ttftMs=") + QString::number(state.ttftMs()) + QStringLiteral(" ")
                   + QStringLiteral("totalMs=") + QString::number(state.elapsedMs()) + state.trace());
        // A bare throw passes on the same exception object, so its type survives for
        // retryFailure().
        throw;
    }
}

} // namespace

QCoro::Task<QString> LLMClient::chatCompletionResponseAttempt(LLMRuntime runtime, LLMEndpoint endpoint, LLMChatCall call,
                                                              int attempt, int maximumAttempts)
{
    // Throws for a refused address before the request is logged or sent.
    const QUrl url = endpointURL(endpoint.baseURL, QStringLiteral("chat/completions"));
    const QByteArray body = chatRequest(endpoint, call).encoded();
    // Captures copies, and chatAttempt() takes its arguments by value, so its coroutine frame owns
    // them across suspensions. Only diagnostics is borrowed and must outlive the attempt.
    const auto run = [=](LLMResponseDiagnostics* diagnostics) {
        return chatAttempt(runtime, endpoint, call, attempt, maximumAttempts, url, body, diagnostics);
    };
    QString answer = co_await llmLoggedAttempt(*runtime.clock, endpoint.scene, call.traceID, run);
    co_return answer;
}

QCoro::Task<QString> LLMClient::chatCompletionResponse(LLMRuntime runtime, LLMEndpoint endpoint, LLMChatCall call)
{
    const QString mode = call.streamingEnabled ? QStringLiteral("stream") : QStringLiteral("nonstream");
    const QString scene = endpoint.scene;
    const QString model = call.model;
    const std::optional<QUuid> traceID = call.traceID;
    // The closure holds its own copies of runtime, endpoint and call and can run repeatedly; each
    // run rebuilds the URL and body and starts with an empty ChatStream.
    const AttemptOperation operation = [=](int attempt, int maximumAttempts) {
        return chatCompletionResponseAttempt(runtime, endpoint, call, attempt, maximumAttempts);
    };
    QString answer = co_await performWithRetry(runtime, mode, scene, model, traceID, operation);
    co_return answer;
}
