#include "speech/providers/DoubaoFileTranscription.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/Clock.h"
#include "speech/capture/AudioPayload.h"
#include "speech/providers/DoubaoRequestHelpers.h"
#include "speech/live/LiveSessionLog.h"
#include "speech/RecognitionResultReaders.h"
#include "speech/capture/RecordingFile.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechWireRecords.h"
#include "speech/TranscriptionStages.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace SpeechTranscriptionService {

namespace {

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

// What the flash and standard flows share up to the request body.
struct PreparedFileRequest {
    QString requestID;
    DoubaoFileTranscriptionRequest body;
};

PreparedFileRequest prepareFileRequest(const QString& audioPath, const std::optional<SpeechTranscriptionContext>& context,
                                       const QString& providerText, TranscriptionStages& stages)
{
    const double start = stages.mark();
    const QByteArray audio = readRecordingFile(audioPath);
    stages.addSince(QStringLiteral("read_audio_file"), start, QStringLiteral("bytes=%1").arg(audio.size()));

    std::optional<DoubaoRequestCorpus> corpus = makeDoubaoCorpus(context);
    if (context) {
        stages.add(QStringLiteral("transcription_context_prepared"), 0,
                   QStringLiteral("provider=") + providerText + QStringLiteral(" active=") + LiveSessionLog::flag(corpus.has_value())
                       + QLatin1Char(' ') + context->debugSummary);
    }

    PreparedFileRequest prepared;
    prepared.requestID = makeDoubaoRequestID();
    const double buildStart = stages.mark();
    prepared.body.user.uid = prepared.requestID;
    prepared.body.audio.data = QString::fromLatin1(audio.toBase64());
    prepared.body.audio.format = recordingFormat(audioPath);
    prepared.body.request.corpus = std::move(corpus);
    stages.addSince(QStringLiteral("build_request_payload"), buildStart);
    return prepared;
}

// The encode and exchange steps of one Doubao request: "<prefix>_encode_request_json<suffix>"
// and "<prefix>_http_request<suffix>".
void addExchangeStages(TranscriptionStages& stages, const QString& prefix, const QString& suffix,
                       const TimedHTTPResponse& response)
{
    stages.add(prefix + QStringLiteral("_encode_request_json") + suffix, response.encodeMs,
               QStringLiteral("bytes=%1").arg(response.bodyBytes));
    stages.add(prefix + QStringLiteral("_http_request") + suffix, response.requestMs,
               QStringLiteral("responseBytes=%1").arg(response.data.size()));
}

// Whether a standard query reply reports a failed task.
bool isFailedTask(const QJsonValue& reply)
{
    static const QStringList statusKeys {"status", "state", "phase", "type"};
    if (const auto status = extractStringValue(reply, statusKeys)) {
        const QString lowered = status->toLower();
        for (const char* word : {"fail", "error", "reject"}) {
            if (lowered.contains(QLatin1String(word)))
                return true;
        }
    }
    if (reply.isObject()) {
        const QJsonObject object = reply.toObject();
        if (object.value(QStringLiteral("failed")) == QJsonValue(true) || object.contains(QStringLiteral("error")))
            return true;
    }
    return false;
}

} // namespace

qint64 DoubaoPollingSchedule::plannedSleepMs(int k)
{
    if (k <= 8)
        return cumulativeTargetsMs[k - 1] - (k == 1 ? 0 : cumulativeTargetsMs[k - 2]);
    return std::min<qint64>(1000 + 400 * qint64(k - 9), 3000);
}

qint64 DoubaoPollingSchedule::cumulativePlannedMs(int k)
{
    if (k <= 8)
        return cumulativeTargetsMs[k - 1];
    qint64 total = cumulativeTargetsMs[7];
    for (int i = 9; i <= k; ++i)
        total += plannedSleepMs(i);
    return total;
}

QCoro::Task<TimedHTTPResponse> sendDoubaoRequest(QUrl url, QString apiKey, QString requestID, QJsonObject payload,
                                                 TranscriptionProvider provider, TranscriptionSettings settings,
                                                 SpeechServices services)
{
    requireSecureEndpoint(url, provider);
    const Clock& clock = services.runClock();
    QNetworkRequest request = makeDoubaoRequest(url, settings, apiKey, requestID, "-1");
    request.setRawHeader("Content-Type", "application/json");

    TimedHTTPResponse timed;
    double start = clock.uptime();
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    timed.encodeMs = elapsedMs(clock, start);
    timed.bodyBytes = body.size();

    start = clock.uptime();
    const SpeechHttpReply reply = co_await services.httpSession().post(request, body, services.cancellation);
    timed.requestMs = elapsedMs(clock, start);
    validateHTTPResponse(reply, provider, settings.keyPlace);
    timed.data = reply.body;
    co_return timed;
}

QCoro::Task<ProviderTranscriptionResult> transcribeDoubaoFile(QString audioPath, QString apiKey,
                                                              std::optional<SpeechTranscriptionContext> context,
                                                              TranscriptionSettings settings, SpeechServices services)
{
    const QUrl address = settings.baseURL;
    if (address.path().contains(QLatin1String("/recognize/flash")))
        co_return co_await transcribeDoubaoFlash(audioPath, apiKey, address, context, settings, services);
    co_return co_await transcribeDoubaoStandard(audioPath, apiKey, address, context, settings, services);
}

QCoro::Task<ProviderTranscriptionResult> transcribeDoubaoFlash(QString audioPath, QString apiKey, QUrl endpoint,
                                                               std::optional<SpeechTranscriptionContext> context,
                                                               TranscriptionSettings settings, SpeechServices services)
{
    const TranscriptionProvider provider = settings.provider;
    requireSecureEndpoint(endpoint, provider);
    TranscriptionStages stages(services.runClock());
    const PreparedFileRequest prepared = prepareFileRequest(audioPath, context, toString(provider), stages);

    const TimedHTTPResponse response = co_await sendDoubaoRequest(endpoint, apiKey, prepared.requestID,
                                                                  prepared.body.toJson(), provider, settings, services);
    addExchangeStages(stages, QStringLiteral("flash"), {}, response);

    const double start = stages.mark();
    if (const auto transcript = extractTranscript(parseJson(response.data))) {
        stages.addSince(QStringLiteral("extract_transcript"), start, QStringLiteral("source=flash_response result=hit"));
        co_return ProviderTranscriptionResult {*transcript, stages.list()};
    }
    stages.addSince(QStringLiteral("extract_transcript"), start, QStringLiteral("source=flash_response result=miss"));
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder(response.data);
    if (!decoder.hasError() && !text.trimmed().isEmpty())
        ORVANE_LOG(QStringLiteral("speechInput doubao flash rawResponse=") + firstCharacters(text, 512));
    throw SpeechTranscriptionError::emptyResponse(provider);
}

QCoro::Task<ProviderTranscriptionResult> transcribeDoubaoStandard(QString audioPath, QString apiKey, QUrl baseURL,
                                                                  std::optional<SpeechTranscriptionContext> context,
                                                                  TranscriptionSettings settings,
                                                                  SpeechServices services)
{
    constexpr auto provider = TranscriptionProvider::doubaoFile;
    const QUrl submitURL = appendingPathComponent(baseURL, QStringLiteral("submit"));
    const QUrl queryURL = appendingPathComponent(baseURL, QStringLiteral("query"));
    requireSecureEndpoint(submitURL, provider);
    Clock& clock = services.runClock();
    TranscriptionStages stages(clock);
    const PreparedFileRequest prepared = prepareFileRequest(audioPath, context, toString(provider), stages);

    const TimedHTTPResponse submitted = co_await sendDoubaoRequest(submitURL, apiKey, prepared.requestID,
                                                                   prepared.body.toJson(), provider, settings, services);
    addExchangeStages(stages, QStringLiteral("submit"), {}, submitted);
    double start = stages.mark();
    if (const auto transcript = extractTranscript(parseJson(submitted.data))) {
        stages.addSince(QStringLiteral("extract_submit_response"), start, QStringLiteral("result=hit"));
        co_return ProviderTranscriptionResult {*transcript, stages.list()};
    }
    stages.addSince(QStringLiteral("extract_submit_response"), start, QStringLiteral("result=miss"));

    const double pollingStart = clock.uptime();
    qint64 totalSleptMs = 0;
    const QJsonObject query = DoubaoQueryRequest::forRequest(prepared.requestID).toJson();
    for (int k = 1;; ++k) {
        if (elapsedMs(clock, pollingStart) >= doubaoStandardPollingBudgetMs)
            throw SpeechTranscriptionError::requestFailed(QStringLiteral(L10N_MARK("豆包录音文件识别超时。")), provider);

        const qint64 planned = DoubaoPollingSchedule::plannedSleepMs(k);
        start = clock.uptime();
        co_await clock.sleep(std::chrono::milliseconds(planned));
        totalSleptMs += stages.addSince(QStringLiteral("poll_sleep_%1").arg(k), start,
                                        QStringLiteral("plannedMs=%1 cumulativePlannedMs=%2")
                                            .arg(planned)
                                            .arg(DoubaoPollingSchedule::cumulativePlannedMs(k)));

        const TimedHTTPResponse answered = co_await sendDoubaoRequest(queryURL, apiKey, prepared.requestID, query,
                                                                      provider, settings, services);
        addExchangeStages(stages, QStringLiteral("query"), QStringLiteral("_%1").arg(k), answered);

        start = stages.mark();
        const QJsonValue parsed = parseJson(answered.data);
        if (const auto transcript = extractTranscript(parsed)) {
            stages.addSince(QStringLiteral("extract_query_response_%1").arg(k), start,
                            QStringLiteral("result=hit totalPollingSleepMs=%1 attempts=%2").arg(totalSleptMs).arg(k));
            co_return ProviderTranscriptionResult {*transcript, stages.list()};
        }
        stages.addSince(QStringLiteral("extract_query_response_%1").arg(k), start, QStringLiteral("result=miss"));
        if (!parsed.isUndefined() && isFailedTask(parsed)) {
            const auto message = extractErrorStringValue(parsed, errorTextKeys());
            throw SpeechTranscriptionError::requestFailed(
                message.value_or(QStringLiteral(L10N_MARK("豆包录音文件识别任务失败。"))), provider);
        }
    }
}

} // namespace SpeechTranscriptionService
