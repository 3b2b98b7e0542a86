/*
 * Sends a voice transcript to a chat-completions service and returns the polished text. polish()
 * takes key, model, endpoint and prompt from a prepared snapshot, or builds one, and then runs two
 * coroutines against each other: runReader reads the reply while runWatchdog watches the time
 * limits. They share a RaceOutcome, in which the first decision stands, and a race token, whose
 * cancelling ends both. ReplyReader accepts an event stream or a plain JSON body and checks the
 * finished text before it becomes the result. Failures leave polish() as exceptions.
 */
#include "llm/polishing/VoiceTranscriptPolishing.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "configuration/PromptLibrary.h"
#include "configuration/ServiceOrigin.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMErrorResponse.h"
#include "llm/client/LLMHttpTransfer.h"
#include "llm/client/LLMText.h"
#include "llm/polishing/PolishingSession.h"
#include "llm/polishing/PolishingStreamProgress.h"
#include "llm/polishing/PolishingValidation.h"
#include "llm/polishing/VoiceTranscriptPolishingError.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

using Error = VoiceTranscriptPolishingError;

PolishingPreparationCache& PolishingPreparationCache::shared()
{
    // Created on first use and not destroyed, so a warm-up still running at exit does not meet a
    // deleted cache.
    static PolishingPreparationCache* cache = new PolishingPreparationCache;
    return *cache;
}

// Drops the old snapshot at once, builds the new one on a pool thread and stores it back here.
// Until that is done the cache is empty and polish() builds its own snapshot.
QCoro::Task<> PolishingPreparationCache::warmup(AppConfiguration configuration)
{
    // Numbers the warm-ups so that the latest wins: if a second call raises the count to 2 while
    // the first is waiting, the first finds 1 != 2 and drops its result.
    const quint64 generation = ++m_generation;
    m_snapshot.reset();
    // The cache may be destroyed during the wait below, so after it `this` is reached through this
    // pointer alone.
    QPointer<PolishingPreparationCache> self(this);
    // Fired from the main thread once the worker is done; alive until then even when
    // nobody waits any more.
    auto* done = new CancellationToken;
    // Written and read on the main thread only: a worker that outlives the wait hands its
    // snapshot over to nobody instead of writing it while the wait's end reads it.
    auto built = std::make_shared<std::optional<PreparationSnapshot>>();
    // The worker gets copies and does not touch the cache itself.
    QThreadPool::globalInstance()->start([configuration, built, done] {
        PreparationSnapshot snapshot = VoiceTranscriptPolishingService::makePreparationSnapshot(configuration);
        QMetaObject::invokeMethod(
            done,
            [done, built, snapshot = std::move(snapshot)]() mutable {
                *built = std::move(snapshot);
                // Comes after the assignment, because it wakes the wait, which then reads `built`.
                done->cancel();
                done->deleteLater();
            },
            Qt::QueuedConnection);
    });
    // After ten seconds the wait gives up; `built` is then still empty and the cache stays without
    // a snapshot.
    co_await qCoro(done, &CancellationToken::cancelled, std::chrono::seconds(10));
    // `self` is tested first, since the last test reads a member through it.
    if (!self || !*built || generation != self->m_generation)
        co_return;
    self->m_snapshot = std::move(**built);
    emit self->snapshotBuilt();
}

namespace VoiceTranscriptPolishingService {

namespace {

constexpr auto scene = OpenAIRequestScene::voiceTranscriptPolishing;

QString hostOrNil(const QUrl& url)
{
    return url.host().isEmpty() ? QStringLiteral("nil") : url.host();
}

QString optionalNumber(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("nil");
}

// One polishing exchange's reply: error body, plain JSON or event stream.
class ReplyReader {
public:
    // Takes over the data of a single exchange and serves for that one reply, as text and
    // completion state pile up in it. The clock is a plain pointer and must outlive the reader.
    ReplyReader(AppConfiguration configuration, Clock* clock, QString original, QString systemPrompt,
                std::shared_ptr<PolishingStreamProgress> progress, double startedAt, LLMDeltaHandler onDelta, QUrl endpoint,
                std::shared_ptr<CancellationToken> race)
        : m_configuration(std::move(configuration))
        , m_clock(clock)
        , m_original(std::move(original))
        , m_systemPrompt(std::move(systemPrompt))
        , m_progress(std::move(progress))
        , m_startedAt(startedAt)
        , m_onDelta(std::move(onDelta))
        , m_endpoint(std::move(endpoint))
        , m_race(std::move(race))
    {
    }

    // Once the watchdog has decided (or the caller cancelled), lines already buffered are
    // not applied: a delta handler may have suspended while the race was lost.
    void stopIfRaceLost() const
    {
        // The exception unwinds to runReader, where it changes nothing if the outcome has been
        // decided already.
        if (m_race->isCancelled())
            throw LLMCancelledError();
    }

    qint64 elapsed() const { return millisecondsBetween(m_startedAt, m_clock->uptime()); }
    QString logIdentity() const
    {
        return QStringLiteral("provider=") + AppConfiguration::providerName(m_endpoint) + QStringLiteral(" host=")
               + hostOrNil(m_endpoint) + QStringLiteral(" model=") + m_configuration.voiceTranscriptPolishingModel();
    }

    // Collects the whole body, for error replies and plain JSON. The size is checked after each
    // chunk, so memory goes over the limit by one chunk at most.
    QCoro::Task<QByteArray> readBody(LLMHttpTransfer& transfer)
    {
        QByteArray body;
        while (const auto chunk = co_await transfer.nextChunk()) {
            body += *chunk;
            if (body.size() > PolishingSession::maximumBodyBytes)
                throw Error::requestFailed(QStringLiteral(L10N_MARK("响应超过大小限制")));
        }
        co_return body;
    }

    // Serves services that answer a streaming request with one JSON document: the whole text is
    // handed on as a single delta.
    QCoro::Task<PolishingResult> plainReply(LLMHttpTransfer& transfer)
    {
        const QByteArray body = co_await readBody(transfer);
        const PolishingResponse response = PolishingResponse::decode(body);
        // Only an answer that ended normally counts; a cut one ("length") is not a polish.
        const QJsonArray choices = QJsonDocument::fromJson(body).object().value(QStringLiteral("choices")).toArray();
        if (!choices.isEmpty()) {
            const QJsonValue finish = choices.first().toObject().value(QStringLiteral("finish_reason"));
            // A missing or null reason is let through; just a string other than "stop" rejects the
            // answer.
            if (finish.isString() && finish.toString() != QLatin1String("stop"))
                throw Error(Error::Case::incompleteResponse);
        }
        const QString text = LLMText::trimmed(response.text());
        // Checked before the handler is called, so here it does not see a rejected text. In a
        // stream the deltas are shown before the whole can be checked.
        if (!isValid(text, m_original))
            throw Error(Error::Case::invalidOutput);
        // Taken before the handler runs, so that its time is not counted as the service's.
        const qint64 total = elapsed();
        m_progress->receivedEvent();
        m_progress->receivedContent();
        stopIfRaceLost();
        if (m_onDelta)
            co_await m_onDelta(text);
        ORVANE_LOG(QStringLiteral("llm request completed scene=voiceTranscriptPolishing mode=stream-compatible-json ") + logIdentity()
                   + QStringLiteral(" ttftMs=-1 totalMs=%1 deltas=1 outputChars=%2").arg(total).arg(LLMText::characterCount(text)));
        // The text came in one piece, so the total also stands as the time to first text.
        co_return PolishingResult{text, total, 1, m_progress->responseStartMilliseconds(m_startedAt), std::nullopt, m_systemPrompt};
    }

    // Handles the pending data lines as one event.
    QCoro::Task<> consumeEvent()
    {
        // Several blank lines in a row, or one after a line that is not data, carry no event.
        if (m_dataLines.isEmpty())
            co_return;
        const QString data = m_dataLines.join(QLatin1Char('\n'));
        // Emptied before the event is looked at, so that none of the early returns below leaves
        // its lines to the next event.
        m_dataLines.clear();
        if (data == QLatin1String("[DONE]")) {
            m_progress->receivedEvent();
            m_completed = true;
            co_return;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
        // A broken event is skipped and the stream goes on; if it held the ending, the missing
        // completion fails the reply later.
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            // The event may carry the polished text: its size only.
            ORVANE_LOG(QStringLiteral("polishingStream event skipped reason=invalid_json bytes=%1").arg(data.toUtf8().size()));
            co_return;
        }
        const QJsonObject event = document.object();
        m_progress->receivedEvent();
        // A failure can arrive inside a stream that began with a success status, so it has to be
        // looked for in the events.
        if (const QJsonValue error = event.value(QStringLiteral("error")); error.isObject()) {
            const QJsonValue message = error.toObject().value(QStringLiteral("message"));
            throw Error::requestFailed(message.isString() ? message.toString() : QStringLiteral(L10N_MARK("流式请求失败")));
        }
        const QJsonValue choices = event.value(QStringLiteral("choices"));
        // Events without choices still counted as a sign of life above, but bring no text.
        if (!choices.isArray())
            co_return;
        for (const QJsonValue& value : choices.toArray()) {
            if (!value.isObject())
                continue;
            const QJsonObject choice = value.toObject();
            const QJsonValue delta = choice.value(QStringLiteral("delta"));
            if (delta.isObject()) {
                // Reasoning is reported to the progress by its length and stays out of the
                // polished text.
                const QJsonValue reasoning = delta.toObject().value(QStringLiteral("reasoning_content"));
                if (reasoning.isString() && !reasoning.toString().isEmpty())
                    m_progress->receivedReasoning(LLMText::characterCount(reasoning.toString()));
                const QJsonValue content = delta.toObject().value(QStringLiteral("content"));
                if (content.isString() && !content.toString().isEmpty()) {
                    // Set by the first non-empty piece alone; later ones must not move the time to
                    // first text.
                    if (!m_firstTextAt) {
                        m_firstTextAt = m_clock->uptime();
                        ORVANE_LOG(QStringLiteral("polishingStream firstDelta ttftMs=%1").arg(millisecondsBetween(m_startedAt, *m_firstTextAt)));
                    }
                    m_text += content.toString();
                    ++m_deltaCount;
                    m_progress->receivedContent();
                    stopIfRaceLost();
                    // The handler gets the whole text so far, not the new piece: after "He" and
                    // "llo" it has been given "He" and then "Hello".
                    if (m_onDelta)
                        co_await m_onDelta(m_text);
                }
            }
            // Looked at after the delta, because one choice may carry the last piece of text
            // together with its "stop".
            const QJsonValue finish = choice.value(QStringLiteral("finish_reason"));
            // While the answer goes on, the reason is null or absent, which is not a string and so
            // not an ending.
            if (finish.isString()) {
                if (finish.toString() != QLatin1String("stop"))
                    throw Error(Error::Case::incompleteResponse);
                m_completed = true;
            }
        }
    }

    QCoro::Task<> handleLine(QByteArray bytes, bool last)
    {
        // Decoding waits for a complete line; a character whose bytes are split over two chunks
        // would otherwise be damaged.
        QString line = QString::fromUtf8(bytes);
        // Lines may end in CR LF. The split at the line feed leaves the CR, and with it a blank
        // line would not be recognised as the end of an event.
        if (!last && line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!last && line.isEmpty()) {
            co_await consumeEvent();
        } else if (line.startsWith(QLatin1String("data:"))) {
            // The 5 is the length of "data:". Lines with other fields, and comments, fall through
            // and are ignored.
            m_dataLines.append(PolishingSession::trimSpacesAndTabs(line.mid(5)));
        }
    }

    // Cuts the incoming chunks into lines and feeds them to handleLine until an ending is seen or
    // the transfer is over.
    QCoro::Task<PolishingResult> eventStream(LLMHttpTransfer& transfer)
    {
        QByteArray buffer;
        // Counts all bytes of the reply. The buffer cannot serve for that, as finished lines are
        // removed from it.
        qsizetype received = 0;
        while (!m_completed) {
            const auto chunk = co_await transfer.nextChunk();
            if (!chunk)
                break;
            received += chunk->size();
            if (received > PolishingSession::maximumBodyBytes)
                throw Error::requestFailed(QStringLiteral(L10N_MARK("响应超过大小限制")));
            buffer += *chunk;
            qsizetype newline;
            // One chunk may hold many lines or part of one; an unfinished line waits in the buffer
            // for the next chunk. Lines behind the ending are left unread.
            while (!m_completed && (newline = buffer.indexOf('\n')) >= 0) {
                const QByteArray line = buffer.left(newline);
                buffer.remove(0, newline + 1);
                stopIfRaceLost();
                co_await handleLine(line, false);
            }
        }
        // The transfer may end without a last line feed or blank line. The remaining bytes are
        // then taken as a line and the pending event is handled, so that a "[DONE]" there still
        // counts.
        if (!m_completed) {
            if (!buffer.isEmpty())
                co_await handleLine(buffer, true);
            co_await consumeEvent();
        }
        // Only a reply that ended with "[DONE]" or a "stop" is a whole polish.
        if (!m_completed)
            throw Error(Error::Case::incompleteResponse);

        const QString text = LLMText::trimmed(m_text);
        if (!isValid(text, m_original))
            throw Error(Error::Case::invalidOutput);
        // Measured after validation, and includes the time spent in the delta handler, which is
        // awaited while reading.
        const qint64 total = elapsed();
        const qint64 ttft = m_firstTextAt ? millisecondsBetween(m_startedAt, *m_firstTextAt) : total;
        const auto responseMs = m_progress->responseStartMilliseconds(m_startedAt);
        const std::optional<qint64> firstEventMs =
            m_progress->firstEventAt ? std::optional<qint64>(millisecondsBetween(m_startedAt, *m_progress->firstEventAt)) : std::nullopt;
        ORVANE_LOG(QStringLiteral("llm request completed scene=voiceTranscriptPolishing mode=stream ") + logIdentity()
                   + QStringLiteral(" responseMs=") + optionalNumber(responseMs) + QStringLiteral(" firstEventMs=")
                   + optionalNumber(firstEventMs)
                   + QStringLiteral(" ttftMs=%1 totalMs=%2 deltas=%3 completionEvent=true outputChars=%4 ")
                         .arg(ttft)
                         .arg(total)
                         .arg(m_deltaCount)
                         .arg(LLMText::characterCount(text))
                   + m_progress->reasoningSummary(m_startedAt));
        co_return PolishingResult{text, ttft, m_deltaCount, responseMs, firstEventMs, m_systemPrompt};
    }

    // Waits for status and headers and then picks the way to read the body: error, stream or plain
    // JSON.
    QCoro::Task<PolishingResult> read(LLMHttpTransfer& transfer)
    {
        co_await transfer.waitForHead();
        m_progress->receivedResponse();
        ORVANE_LOG(QStringLiteral("polishingStream responseStarted responseMs=%1").arg(elapsed()));
        const std::optional<int> status = transfer.statusCode();
        if (!status)
            throw Error::requestFailed(QStringLiteral(L10N_MARK("无效响应")));
        if (*status < 200 || *status > 299) {
            // The body is read for the service's own message; without one the error says, for
            // example, "HTTP 503".
            const QByteArray body = co_await readBody(transfer);
            throw Error::requestFailed(LLMErrorResponse::messageIn(body).value_or(QStringLiteral("HTTP %1").arg(*status)));
        }
        // Searches within the value, as it may go on with a charset: "text/event-stream;
        // charset=utf-8".
        if (transfer.header("Content-Type").toLower().contains(QLatin1String("text/event-stream")))
            co_return co_await eventStream(transfer);
        co_return co_await plainReply(transfer);
    }

private:
    AppConfiguration m_configuration;
    Clock* m_clock;
    QString m_original;
    QString m_systemPrompt;
    std::shared_ptr<PolishingStreamProgress> m_progress;
    double m_startedAt;
    LLMDeltaHandler m_onDelta;
    QUrl m_endpoint;
    std::shared_ptr<CancellationToken> m_race;

    QStringList m_dataLines;
    QString m_text;
    qint64 m_deltaCount = 0;
    std::optional<double> m_firstTextAt;
    bool m_completed = false;
};

// The shared verdict of reader and watchdog. A decision brings either a result or an error, and
// the later one is dropped.
struct RaceOutcome {
    std::optional<PolishingResult> result;
    std::exception_ptr error;
    bool decided = false;

    void decide(std::optional<PolishingResult> value, std::exception_ptr failure)
    {
        if (decided)
            return;
        decided = true;
        result = std::move(value);
        error = failure;
    }
};

// Handed over by value, so the coroutine owns its copies across suspensions. Clock and network
// manager are plain pointers and must live until the reader has ended.
struct ReaderArguments {
    AppConfiguration configuration;
    Clock* clock;
    QNetworkAccessManager* network;
    QNetworkRequest request;
    QByteArray body;
    QString original;
    QString systemPrompt;
    double startedAt;
    LLMDeltaHandler onDelta;
};

// Lets no exception out: success or failure goes into the outcome, so awaiting this task does not
// throw.
QCoro::Task<> runReader(ReaderArguments arguments, std::shared_ptr<PolishingStreamProgress> progress,
                        std::shared_ptr<RaceOutcome> outcome, std::shared_ptr<CancellationToken> race)
{
    try {
        // The transfer gets the race token, through which the watchdog or the caller can end a
        // read that is waiting for data.
        LLMHttpTransfer transfer(PolishingSession::network(arguments.network), arguments.request, arguments.body,
                                 {PolishingSession::polishingTimeout, PolishingSession::polishingTimeout}, race);
        ReplyReader reader(arguments.configuration, arguments.clock, arguments.original, arguments.systemPrompt, progress,
                           arguments.startedAt, arguments.onDelta, arguments.request.url(), race);
        outcome->decide(co_await reader.read(transfer), nullptr);
    } catch (...) {
        outcome->decide(std::nullopt, std::current_exception());
    }
    // Cancels after deciding. The other way round, the watchdog could wake up and record its own
    // ending first.
    race->cancel();
}

// Decides just when the monitor throws; a normal return leaves the outcome to the reader.
QCoro::Task<> runWatchdog(std::shared_ptr<PolishingStreamProgress> progress, double startedAt, double contentStartTimeout,
                          AppConfiguration configuration, Clock* clock, std::shared_ptr<RaceOutcome> outcome,
                          std::shared_ptr<CancellationToken> race)
{
    try {
        co_await monitorPolishingTimeouts(progress, startedAt, contentStartTimeout, configuration, clock, race);
    } catch (...) {
        outcome->decide(std::nullopt, std::current_exception());
    }
    race->cancel();
}

QString promptDigest(const QString& systemPrompt)
{
    // Sixteen hex digits, the first 8 bytes of the hash, let the log tell prompts apart without
    // showing them.
    return QString::fromLatin1(QCryptographicHash::hash(systemPrompt.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

// Gathers what a request needs apart from the transcript. It runs on a pool thread for the warm-up
// and on the caller's thread when polish() has no usable snapshot.
PreparationSnapshot makePreparationSnapshot(const AppConfiguration& configuration)
{
    PreparationSnapshot snapshot;
    snapshot.apiKey = configuration.openAIAPIKey(scene);
    snapshot.model = configuration.voiceTranscriptPolishingModel();
    QUrl endpoint = configuration.openAIBaseURL(scene);
    QString path = endpoint.path();
    // Adds the slash if needed, so that "/v1" and "/v1/" both become "/v1/chat/completions".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    endpoint.setPath(path + QStringLiteral("chat/completions"));
    snapshot.endpoint = endpoint;
    snapshot.systemPrompt = PromptLibrary::text(PromptLibrary::Key::voiceTranscriptPolishingSystem, configuration);
    snapshot.thinkingMode = thinkingMode(scene, endpoint, snapshot.model, configuration.reasoning(scene));
    // Without a key the issue is not looked up, since polish() reports the missing key first.
    if (snapshot.apiKey)
        snapshot.configurationIssue = configuration.openAIConfigurationIssue(scene, snapshot.model);
    if (const ZenuCloudSnapshotPtr cloud = configuration.context().snapshot())
        snapshot.configurationRevision = cloud->revision;
    return snapshot;
}

double timeoutInterval(const AppConfiguration& configuration)
{
    // In seconds, with a ceiling of 3000 ms: a configured 5000 gives 3.0 and 1500 gives 1.5.
    return double(std::min<qint64>(configuration.voiceTranscriptPolishingFirstContentTimeoutMs(), 3000)) / 1000.0;
}

QCoro::Task<PolishingResult> polish(VoicePolishingRun run, QString transcript, QStringList contextTerms,
                                    std::optional<VoicePolishingContext> context, PolishingPromptsHandler onRequestPrepared,
                                    LLMDeltaHandler onDelta)
{
    // One cloud document for the whole call.
    run.configuration = run.configuration.withSnapshot();
    // Refers to the coroutine's own parameter, so it stays valid while the call is suspended.
    const AppConfiguration& configuration = run.configuration;
    Clock& clock = *run.clock;

    const QString original = LLMText::trimmed(transcript);
    // A blank transcript returns an empty result before anything else is checked, even a missing
    // key.
    if (original.isEmpty())
        co_return PolishingResult{};
    const double callStart = clock.uptime();

    PolishingPreparationCache& cache = run.preparationCache ? *run.preparationCache : PolishingPreparationCache::shared();
    // Stays empty without a cloud document and then matches a snapshot that was also built without
    // one.
    std::optional<qint64> revision;
    if (const ZenuCloudSnapshotPtr cloud = configuration.context().snapshot())
        revision = cloud->revision;
    std::optional<PreparationSnapshot> cached = cache.snapshot();
    // The key is read at use: one written or removed since the warm-up counts now.
    const bool cacheHolds = cached && cached->configurationRevision == revision
        && cached->apiKey == configuration.openAIAPIKey(scene);
    // A new cloud revision or a changed key makes the cached snapshot stale; it is then built anew
    // for this call and not put into the cache.
    const PreparationSnapshot snapshot = cacheHolds ? *cached : makePreparationSnapshot(configuration);

    if (!snapshot.apiKey)
        throw Error(Error::Case::missingAPIKey,
                    configuration.requiresAccountBackend() ? QString() : configuration.applicationSupportFolder());
    if (snapshot.configurationIssue) {
        ORVANE_LOG(QStringLiteral("llm request rejected scene=voiceTranscriptPolishing reason=configurationMismatch"));
        throw Error::requestFailed(*snapshot.configurationIssue);
    }
    // The key goes only over https, or plain http to this machine.
    if (!ServiceOrigin::isSecureOrLoopback(snapshot.endpoint))
        throw Error::requestFailed(L10n::fill(QStringLiteral(L10N_MARK("模型服务地址必须使用 HTTPS（本机地址除外）：{0}")),
                                              snapshot.endpoint.toString(QUrl::RemoveUserInfo)));
    const qint64 configurationMs = millisecondsBetween(callStart, clock.uptime());

    const double contextStart = clock.uptime();
    // Callers without a context give plain terms: the first 32 acceptable ones are used in their
    // order, and userPrompt() removes duplicates.
    if (!context) {
        VoicePolishingContext built;
        for (const QString& term : contextTerms) {
            if (built.terms.size() >= VoicePolishingContext::maximumTerms)
                break;
            if (VoicePolishingContext::isSafeTerm(term))
                built.terms.append({term});
        }
        context = built;
    }
    const qint64 contextMs = millisecondsBetween(contextStart, clock.uptime());

    const QString userPrompt = context->userPrompt(original);
    const QString& systemPrompt = snapshot.systemPrompt;
    const std::optional<ZenuCloudReasoning> reasoning = configuration.reasoning(scene);
    const QNetworkRequest request = PolishingSession::request(snapshot.endpoint, *snapshot.apiKey);
    const double encodeStart = clock.uptime();
    const QByteArray body = makeRequest(snapshot.model, systemPrompt, userPrompt, snapshot.endpoint, reasoning, snapshot.thinkingMode).encode();
    const qint64 encodeMs = millisecondsBetween(encodeStart, clock.uptime());
    const qint64 preparationMs = millisecondsBetween(callStart, clock.uptime());

    // The same ceiling as in timeoutInterval(); this value goes to the watchdog as well as into
    // the log.
    const qint64 firstContentMs = std::min<qint64>(configuration.voiceTranscriptPolishingFirstContentTimeoutMs(), 3000);
    // This and the total limit are used here for the log line; the watchdog is given the
    // configuration itself.
    const qint64 inactivityMs = configuration.voiceTranscriptPolishingStreamInactivityTimeoutMs();
    const qint64 totalMs = configuration.voiceTranscriptPolishingTotalTimeoutMs();

    auto progress = std::make_shared<PolishingStreamProgress>(clock);
    // Preparation is left out of the measured times, but the wait for onRequestPrepared below
    // falls within them.
    const double startedAt = clock.uptime();
    const QString identity = QStringLiteral("provider=") + AppConfiguration::providerName(snapshot.endpoint)
                             + QStringLiteral(" host=") + hostOrNil(snapshot.endpoint) + QStringLiteral(" model=") + snapshot.model;
    // Prompts, history and terms appear in the log as counts, lengths and a digest, not as text.
    ORVANE_LOG(QStringLiteral("llm request begin scene=voiceTranscriptPolishing mode=stream ") + identity
               + QStringLiteral(" timeoutSec=20 firstContentTimeoutMs=%1 streamInactivityTimeoutMs=%2 totalTimeoutMs=%3")
                     .arg(firstContentMs)
                     .arg(inactivityMs)
                     .arg(totalMs)
               + QStringLiteral(" reasoning=") + (isOpenRouterEndpoint(snapshot.endpoint) ? QStringLiteral("disabled") : QStringLiteral("provider_default"))
               + QStringLiteral(" thinking=") + snapshot.thinkingMode
               + QStringLiteral(" preparationMs=%1 configurationMs=%2 contextTerms=%3 historyCount=%4 historyChars=%5 contextMs=%6 encodeMs=%7")
                     .arg(preparationMs)
                     .arg(configurationMs)
                     .arg(context->terms.size())
                     .arg(context->ownMessages.size())
                     .arg(LLMText::characterCount(context->ownMessages.join(QString())))
                     .arg(contextMs)
                     .arg(encodeMs)
               + QStringLiteral(" historyStatus=") + context->historyStatus
               + QStringLiteral(" hotwordCount=%1 configRevision=").arg(context->terms.size())
               + (snapshot.configurationRevision ? QString::number(*snapshot.configurationRevision) : QStringLiteral("local"))
               + QStringLiteral(" promptDigest=") + promptDigest(systemPrompt)
               + QStringLiteral(" systemPromptChars=%1 userPromptChars=%2 bodyBytes=%3")
                     .arg(LLMText::characterCount(systemPrompt))
                     .arg(LLMText::characterCount(userPrompt))
                     .arg(body.size()));

    auto outcome = std::make_shared<RaceOutcome>();
    auto race = CancellationToken::make();
    // Context object of the connection below: when the call ends it is destroyed and the
    // connection goes with it, even if the caller's token lives on.
    QObject relay;
    if (run.cancellation) {
        QObject::connect(run.cancellation.get(), &CancellationToken::cancelled, &relay, [race] { race->cancel(); });
        // Checked after connecting, because a token cancelled earlier does not signal again and
        // the call would go on.
        if (run.cancellation->isCancelled())
            race->cancel();
    }

    if (onRequestPrepared && !race->isCancelled())
        co_await onRequestPrepared(systemPrompt, userPrompt);
    // Asked again because the handler may have suspended; a call cancelled meanwhile sends no
    // request.
    if (race->isCancelled()) {
        outcome->decide(std::nullopt, std::make_exception_ptr(LLMCancelledError()));
    } else {
        // The task starts on this call and runs to its first suspension, so reader and watchdog
        // overlap although they are awaited one after the other.
        QCoro::Task<> reader = runReader({configuration, run.clock, run.network, request, body, original, systemPrompt, startedAt, onDelta},
                                         progress, outcome, race);
        // Whichever ends first cancels the race, which ends the other at once; the call
        // returns only when both are over.
        QCoro::Task<> watchdog
            = runWatchdog(progress, startedAt, double(firstContentMs) / 1000.0, configuration, run.clock, outcome, race);
        co_await reader;
        co_await watchdog;
    }

    // A result stands even if the caller cancelled after it was decided.
    if (outcome->result)
        co_return *outcome->result;
    // If neither side left a result or an error, the call still ends with an exception.
    const std::exception_ptr error = outcome->error ? outcome->error : std::make_exception_ptr(Error(Error::Case::emptyResponse));
    // In the log, -1 means that no text had arrived.
    const qint64 ttft = progress->firstContentAt ? millisecondsBetween(startedAt, *progress->firstContentAt) : -1;
    ORVANE_LOG(QStringLiteral("llm request ended status=failed scene=voiceTranscriptPolishing mode=stream ") + identity
               + QStringLiteral(" ttftMs=%1 totalMs=%2 ").arg(ttft).arg(millisecondsBetween(startedAt, clock.uptime()))
               + progress->reasoningSummary(startedAt) + QStringLiteral(" error=") + PolishingSession::errorDescription(error));
    // Rethrows the stored exception itself, so callers can still tell a cancellation from a
    // polishing error.
    std::rethrow_exception(error);
}

} // namespace VoiceTranscriptPolishingService
