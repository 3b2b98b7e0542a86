#pragma once

#include "speech/ProviderTranscriptionResult.h"
#include "speech/SpeechHttpSession.h"
#include "speech/TranscriptionSettings.h"

#include "model/SpeechTranscriptionContext.h"

#include <QJsonObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

// Doubao recognition of a finished recording over HTTP: flash (one request) and standard
// (one submit, then queries on a schedule until a transcript or 90 s).
namespace SpeechTranscriptionService {

// The planned sleeps before the standard queries: 60, 80, 100, 140, 180, 240, 340 and
// 400 ms before queries 1 to 8 (cumulative 60 ... 1540), then 1000 ms growing by 400 per
// query up to 3000 ms.
struct DoubaoPollingSchedule {
    static constexpr qint64 cumulativeTargetsMs[8] = {60, 140, 240, 380, 560, 800, 1140, 1540};
    // Planned sleep before query k (k from 1).
    static qint64 plannedSleepMs(int k);
    // Planned cumulative sleep up to and including the one before query k.
    static qint64 cumulativePlannedMs(int k);
};

// Time allowed for the queries of one standard recognition.
inline constexpr qint64 doubaoStandardPollingBudgetMs = 90'000;

// POSTs one Doubao request (credentials, "X-Api-Resource-Id" when set,
// "X-Api-Request-Id", "X-Api-Sequence" -1, JSON) and checks its status; errors are
// attributed to `provider`.
QCoro::Task<TimedHTTPResponse> sendDoubaoRequest(QUrl url, QString apiKey, QString requestID, QJsonObject payload,
                                                 TranscriptionProvider provider, TranscriptionSettings settings,
                                                 SpeechServices services);

// doubao-file: the flash flow when the base URL's path contains "/recognize/flash",
// otherwise the standard flow.
QCoro::Task<ProviderTranscriptionResult> transcribeDoubaoFile(QString audioPath, QString apiKey,
                                                              std::optional<SpeechTranscriptionContext> context,
                                                              TranscriptionSettings settings, SpeechServices services);

// One flash recognition request at `endpoint`.
QCoro::Task<ProviderTranscriptionResult> transcribeDoubaoFlash(QString audioPath, QString apiKey, QUrl endpoint,
                                                               std::optional<SpeechTranscriptionContext> context,
                                                               TranscriptionSettings settings, SpeechServices services);

// Submit to "<base>/submit", then query "<base>/query" until a transcript arrives, the
// task fails, or the polling budget is spent. Errors are attributed to doubao-file.
QCoro::Task<ProviderTranscriptionResult> transcribeDoubaoStandard(QString audioPath, QString apiKey, QUrl baseURL,
                                                                  std::optional<SpeechTranscriptionContext> context,
                                                                  TranscriptionSettings settings,
                                                                  SpeechServices services);

} // namespace SpeechTranscriptionService
