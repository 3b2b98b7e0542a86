/*
 * Translates a text with one chat/completions request and returns the answer together with its
 * timings. translateWithMetrics validates the configuration, sends the request and picks a reader
 * by status and content type: an event stream goes line by line through TranslationExchange,
 * anything else is collected as one document. Both readers fill the same text, milestones and
 * counters, which the final log reads on failure as well as on success. A cut-off answer is an
 * error, so partial text is never returned.
 */
#include "llm/polishing/VoiceTranslation.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "configuration/PromptLibrary.h"
#include "configuration/ServiceOrigin.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMErrorResponse.h"
#include "llm/client/LLMHttpTransfer.h"
#include "llm/client/LLMText.h"
#include "llm/polishing/PolishingSession.h"
#include "llm/polishing/VoiceTranslationError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUuid>

namespace VoiceTranscriptPolishingService {

namespace {

using Error = VoiceTranslationError;
constexpr auto scene = OpenAIRequestScene::voiceTranslation;

// Milestones a failed request never reached are logged as "nil", which keeps them distinct from 0
// ms.
QString optionalNumber(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("nil");
}

// The state of one translation request and its two readers.
class TranslationExchange {
public:
    // The clock starts at construction, so configuration checks and prompt building are not part
    // of the timings. The monitor is borrowed and may be null; it and the clock must outlive this
    // object.
    TranslationExchange(Clock& clock, QString requestID, TranslationNetworkMonitor* monitor)
        : m_clock(clock)
        , m_requestID(std::move(requestID))
        , m_monitor(monitor)
        , m_startedAt(clock.uptime())
    {
    }

    qint64 elapsed() const { return millisecondsBetween(m_startedAt, m_clock.uptime()); }

    // Both readers report their bytes here before storing them, so the limit is enforced before
    // the buffer grows. A body of exactly maximumBodyBytes passes; one byte more throws.
    void countBytes(qsizetype count)
    {
        if (count > 0 && !firstDataMs) {
            firstDataMs = elapsed();
            ORVANE_LOG(QStringLiteral("translationStream firstData request=%1 firstDataMs=%2").arg(m_requestID).arg(*firstDataMs));
        }
        receivedBytes += count;
        if (receivedBytes > PolishingSession::maximumBodyBytes)
            throw Error::requestFailed(QStringLiteral(L10N_MARK("响应超过大小限制")));
    }

    // Handles the event whose data lines have been gathered. Without any it does nothing, so
    // repeated blank lines and the extra call at the end of readStream are harmless.
    void consumeEvent()
    {
        if (m_dataLines.isEmpty())
            return;
        // One event may spread its JSON over several data lines: "{" and "}" on separate lines
        // become a single two-line document.
        const QString payload = m_dataLines.join(QLatin1Char('\n'));
        m_dataLines.clear();
        if (!firstEventMs) {
            firstEventMs = elapsed();
            ORVANE_LOG(QStringLiteral("translationStream firstEvent request=%1 firstEventMs=%2").arg(m_requestID).arg(*firstEventMs));
        }
        // The end marker is not JSON, so it has to be recognised before parsing.
        if (payload == QLatin1String("[DONE]")) {
            finished = true;
            return;
        }
        const QJsonValue value = LLMDecodingError::parse(payload.toUtf8());
        if (!value.isObject())
            throw Error::requestFailed(QStringLiteral(L10N_MARK("无效的流式响应")));
        const QJsonObject event = value.toObject();
        // The success status has already arrived by now, so a failure during generation can only
        // show up as an event. Its message is passed on when it is a string.
        if (const QJsonValue error = event.value(QStringLiteral("error")); error.isObject()) {
            const QJsonValue message = error.toObject().value(QStringLiteral("message"));
            throw Error::requestFailed(message.isString() ? message.toString() : QStringLiteral(L10N_MARK("流式请求失败")));
        }
        // Events without a choices array carry no answer text and are ignored, though they still
        // count as the first event.
        const QJsonValue choices = event.value(QStringLiteral("choices"));
        if (!choices.isArray())
            return;
        // A separate pass checks every choice first, so an event with one malformed entry is
        // dropped whole instead of being half applied.
        for (const QJsonValue& choiceValue : choices.toArray())
            if (!choiceValue.isObject())
                return;
        for (const QJsonValue& choiceValue : choices.toArray()) {
            const QJsonObject choice = choiceValue.toObject();
            // Only the first alternative is used. A missing index counts as 0, while index 1 is
            // skipped so that two answers never mix.
            const QJsonValue index = choice.value(QStringLiteral("index"));
            if (index.isDouble() && index.toDouble() != 0)
                continue;
            const QJsonValue delta = choice.value(QStringLiteral("delta"));
            const QJsonValue content = delta.isObject() ? delta.toObject().value(QStringLiteral("content")) : QJsonValue();
            // Empty content, as in an opening delta that only names the role, must not set the
            // first-token time or tell the monitor that content has begun.
            if (content.isString() && !content.toString().isEmpty()) {
                if (!timeToFirstTokenMs) {
                    timeToFirstTokenMs = elapsed();
                    ORVANE_LOG(QStringLiteral("translationStream firstDelta request=%1 ttftMs=%2").arg(m_requestID).arg(*timeToFirstTokenMs));
                }
                text += content.toString();
                ++deltaCount;
                if (m_monitor)
                    m_monitor->contentReceived();
            }
            // While the answer is still running this is absent or null and so not a string. "stop"
            // completes the answer; another reason such as "length" means it was cut off and
            // throws, after any text in the same choice was appended.
            const QJsonValue finish = choice.value(QStringLiteral("finish_reason"));
            if (finish.isString()) {
                if (finish.toString() != QLatin1String("stop"))
                    throw Error(Error::Case::incompleteResponse);
                finished = true;
            }
        }
    }

    // Takes one line without its newline. Decoding a whole line at a time matters: a chunk may end
    // inside a multi-byte character, but a newline byte never occurs within one in UTF-8.
    void handleLine(const QByteArray& bytes, bool last)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString line = decoder.decode(bytes);
        if (decoder.hasError())
            throw Error::requestFailed(QStringLiteral(L10N_MARK("无效的响应编码")));
        // Lines may end in CRLF. Without this, the blank line that closes an event would hold "\r"
        // and never trigger it.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A blank line closes the event. For the unterminated last line this is left to
        // readStream, which calls consumeEvent itself.
        if (line.isEmpty()) {
            if (!last)
                consumeEvent();
        } else if (line.startsWith(QLatin1String("data:"))) {
            // Skips the 5 characters of "data:"; trimming lets "data:[DONE]" and "data: [DONE]"
            // compare equal. Other fields, such as "event:" or comment lines, fall through unused.
            m_dataLines.append(PolishingSession::trimSpacesAndTabs(line.mid(5)));
        }
    }

    // Splits chunks into lines and stops as soon as an event sets finished, without waiting for
    // the connection to close.
    QCoro::Task<> readStream(LLMHttpTransfer& transfer)
    {
        // Holds the start of a line whose newline has not arrived yet, carried from chunk to
        // chunk.
        QByteArray buffer;
        while (!finished) {
            const auto chunk = co_await transfer.nextChunk();
            if (!chunk)
                break;
            // Bytes past the end of the answer are not read.
            qsizetype used = 0;
            while (!finished && used < chunk->size()) {
                const qsizetype newline = chunk->indexOf('\n', used);
                // The end includes the newline, so it is counted but not buffered. The chunk
                // "ab\ncd" counts 3 bytes and handles "ab", then counts 2 and keeps "cd".
                const qsizetype end = newline < 0 ? chunk->size() : newline + 1;
                countBytes(end - used);
                if (newline < 0) {
                    buffer += chunk->mid(used);
                } else {
                    buffer += chunk->mid(used, newline - used);
                    handleLine(buffer, false);
                    buffer.clear();
                }
                used = end;
            }
        }
        if (!buffer.isEmpty())
            handleLine(buffer, true);
        // The stream may end without a final blank line, so the last event is still pending here.
        // Only after it has been handled does an unset finished prove the answer incomplete.
        consumeEvent();
        if (!finished)
            throw Error(Error::Case::incompleteResponse);
    }

    // Reads a reply that is not an event stream, including any error reply. The body is read in
    // full before the status is judged, because it may hold the service's own error message;
    // otherwise the text is, for example, "HTTP 503".
    QCoro::Task<> readDocument(LLMHttpTransfer& transfer, int status)
    {
        QByteArray body;
        while (const auto chunk = co_await transfer.nextChunk()) {
            countBytes(chunk->size());
            body += *chunk;
        }
        if (status < 200 || status > 299)
            throw Error::requestFailed(LLMErrorResponse::messageIn(body).value_or(QStringLiteral("HTTP %1").arg(status)));
        const QJsonValue document = LLMDecodingError::parse(body);
        // A missing or mistyped value becomes an empty array here, so this step only rejects an
        // answer that says it was cut off. The decode below extracts the text.
        const QJsonArray choices = document.toObject().value(QStringLiteral("choices")).toArray();
        if (!choices.isEmpty() && choices.first().isObject()) {
            const QJsonValue finish = choices.first().toObject().value(QStringLiteral("finish_reason"));
            if (finish.isString() && finish.toString() != QLatin1String("stop"))
                throw Error(Error::Case::incompleteResponse);
        }
        text = PolishingResponse::decode(body).text();
        // The text arrives all at once, so the first-token time is the time the whole body was
        // ready, and the answer counts as one delta.
        timeToFirstTokenMs = elapsed();
        deltaCount = text.isEmpty() ? 0 : 1;
        if (!text.isEmpty() && m_monitor)
            m_monitor->contentReceived();
    }

    // These fields are public because translateWithMetrics reads them after the reader has
    // returned or thrown.
    QString text;
    std::optional<qint64> responseStartMs;
    std::optional<qint64> firstDataMs;
    std::optional<qint64> firstEventMs;
    std::optional<qint64> timeToFirstTokenMs;
    qint64 deltaCount = 0;
    qint64 receivedBytes = 0;
    // Set by "[DONE]" or a "stop" finish reason in a stream; readDocument leaves it false.
    bool finished = false;

private:
    Clock& m_clock;
    QString m_requestID;
    TranslationNetworkMonitor* m_monitor;
    double m_startedAt;
    // Data lines of the event that no blank line has closed yet.
    QStringList m_dataLines;
};

} // namespace

// Parameters are taken by value so the coroutine frame owns them across suspensions. Checks that
// need no network come first and throw directly, before a monitor or a transfer exists.
QCoro::Task<TranslationResult> translateWithMetrics(VoicePolishingRun run, QString text, TranslationLanguage target,
                                                    std::function<void()> onNetworkSlow, std::function<void()> onNetworkResponse,
                                                    TranslationNetworkMonitorFactory monitorFactory)
{
    // Pinning replaces run's own configuration before the reference is taken, so key, model,
    // endpoint and prompt all come from one state even if settings change during the call.
    run.configuration = run.configuration.withSnapshot();
    const AppConfiguration& configuration = run.configuration;
    const QString source = LLMText::trimmed(text);
    // Unlike polish, which returns an empty result for an empty transcript, this throws.
    if (source.isEmpty())
        throw Error(Error::Case::emptyInput);
    const std::optional<QString> apiKey = configuration.openAIAPIKey(scene);
    if (!apiKey) {
        throw Error::missingAPIKey(configuration.requiresAccountBackend() ? QString()
                                                                           : configuration.applicationSupportFolder());
    }
    const QString model = configuration.openAIModel(scene);
    if (const auto issue = configuration.openAIConfigurationIssue(scene, model))
        throw Error::requestFailed(*issue);

    QUrl endpoint = configuration.openAIBaseURL(scene);
    // Appends to the base path with exactly one slash between: "/v1" and "/v1/" both give
    // "/v1/chat/completions".
    QString path = endpoint.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    endpoint.setPath(path + QStringLiteral("chat/completions"));
    // The key goes only over https, or plain http to this machine.
    if (!ServiceOrigin::isSecureOrLoopback(endpoint))
        throw Error::requestFailed(L10n::fill(QStringLiteral(L10N_MARK("模型服务地址必须使用 HTTPS（本机地址除外）：{0}")), endpoint.toString(QUrl::RemoveUserInfo)));
    const QString systemPrompt = PromptLibrary::text(PromptLibrary::Key::voiceTranslationSystem, configuration)
                                     .replace(QStringLiteral("{{targetLanguage}}"), TranslationLanguages::englishName(target));
    const std::optional<ZenuCloudReasoning> reasoning = configuration.reasoning(scene);
    const QString thinking = thinkingMode(scene, endpoint, model, reasoning);
    const QByteArray body = makeRequest(model, systemPrompt, source, endpoint, reasoning, thinking).encode();
    const QNetworkRequest request = PolishingSession::request(endpoint, *apiKey);

    // Eight characters of a random UUID, enough to tie the log lines of one request together.
    const QString requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    std::unique_ptr<TranslationNetworkMonitor> monitor;
    // Without a slow-network callback there is nobody to tell, so no monitor is made. A missing
    // response callback becomes a no-op, so the factory receives a callable function.
    if (onNetworkSlow && monitorFactory)
        monitor = monitorFactory(endpoint, onNetworkSlow, onNetworkResponse ? onNetworkResponse : std::function<void()>([] {}));
    // Declared after the monitor and so destroyed before it, which keeps the borrowed pointer
    // valid.
    TranslationExchange exchange(*run.clock, requestID, monitor.get());
    const QString targetID = TranslationLanguages::id(target);
    ORVANE_LOG(QStringLiteral("llm request begin scene=voiceTranslation request=") + requestID + QStringLiteral(" mode=stream host=")
               + (endpoint.host().isEmpty() ? QStringLiteral("nil") : endpoint.host()) + QStringLiteral(" model=") + model
               + QStringLiteral(" target=") + targetID + QStringLiteral(" thinking=") + thinking
               + QStringLiteral(" requestTimeoutSec=45 resourceTimeoutSec=45"));

    // The error is held rather than thrown on at once, so the monitor is finished and the outcome
    // logged in one place for every kind of failure.
    std::exception_ptr failure;
    QString mode = QStringLiteral("stream");
    try {
        LLMHttpTransfer transfer(PolishingSession::network(run.network), request, body,
                                 {PolishingSession::translationTimeout, PolishingSession::translationTimeout}, run.cancellation);
        co_await transfer.waitForHead();
        exchange.responseStartMs = exchange.elapsed();
        const std::optional<int> status = transfer.statusCode();
        if (!status)
            throw Error::requestFailed(QStringLiteral(L10N_MARK("无效响应")));
        ORVANE_LOG(QStringLiteral("translationStream responseStarted request=%1 status=%2 responseMs=%3")
                       .arg(requestID)
                       .arg(*status)
                       .arg(*exchange.responseStartMs));
        // Both conditions are needed: a 429 labelled as an event stream still goes to
        // readDocument, which looks for the error message in its body.
        if (*status >= 200 && *status <= 299
            && transfer.header("Content-Type").toLower().contains(QLatin1String("text/event-stream"))) {
            co_await exchange.readStream(transfer);
        } else {
            mode = QStringLiteral("stream-compatible-json");
            co_await exchange.readDocument(transfer, *status);
        }
        // Cancellation may come after the last byte was read; the answer is then discarded instead
        // of being returned to a caller who gave up.
        if (run.cancellation && run.cancellation->isCancelled())
            throw LLMCancelledError();
        // Trimming comes before the check, so an answer of only whitespace is an empty response.
        exchange.text = LLMText::trimmed(exchange.text);
        if (exchange.text.isEmpty())
            throw Error(Error::Case::emptyResponse);
    } catch (...) {
        failure = std::current_exception();
    }
    if (monitor)
        monitor->finish();
    // Logs how far the request got, and only the length of the partial text, then rethrows the
    // original exception with its type intact.
    if (failure) {
        const auto [domain, code] = PolishingSession::errorDomainAndCode(failure);
        ORVANE_LOG(QStringLiteral("llm request ended status=failed scene=voiceTranslation request=") + requestID
                   + QStringLiteral(" responseMs=") + optionalNumber(exchange.responseStartMs) + QStringLiteral(" firstDataMs=")
                   + optionalNumber(exchange.firstDataMs) + QStringLiteral(" ttftMs=") + optionalNumber(exchange.timeToFirstTokenMs)
                   + QStringLiteral(" totalMs=%1 receivedBytes=%2 deltas=%3 partialChars=%4 errorDomain=%5 errorCode=%6")
                         .arg(exchange.elapsed())
                         .arg(exchange.receivedBytes)
                         .arg(exchange.deltaCount)
                         .arg(LLMText::characterCount(exchange.text))
                         .arg(domain)
                         .arg(code));
        std::rethrow_exception(failure);
    }

    // Read once, so the total and the fallbacks below agree. firstEventMs stays optional because a
    // plain JSON reply has no events.
    const qint64 now = exchange.elapsed();
    TranslationResult result{exchange.text,
                             requestID,
                             exchange.responseStartMs.value_or(0),
                             exchange.firstDataMs.value_or(now),
                             exchange.firstEventMs,
                             exchange.timeToFirstTokenMs.value_or(now),
                             now,
                             exchange.deltaCount,
                             exchange.receivedBytes,
                             mode};
    ORVANE_LOG(QStringLiteral("llm request completed scene=voiceTranslation model=") + model + QStringLiteral(" target=") + targetID
               + QLatin1Char(' ') + result.diagnosticSummary());
    co_return result;
}

// For callers that need only the text; errors from translateWithMetrics pass through unchanged.
QCoro::Task<QString> translate(VoicePolishingRun run, QString text, TranslationLanguage target)
{
    const TranslationResult result = co_await translateWithMetrics(std::move(run), std::move(text), target);
    co_return result.text;
}

} // namespace VoiceTranscriptPolishingService
