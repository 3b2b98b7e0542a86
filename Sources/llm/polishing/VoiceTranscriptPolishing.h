#pragma once

#include "configuration/AppConfiguration.h"
#include "llm/client/CancellationToken.h"
#include "llm/client/LLMAttempt.h"
#include "llm/polishing/PolishingRecords.h"
#include "llm/polishing/VoicePolishingContext.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The polishing request's configuration, resolved ahead of time.
struct PreparationSnapshot {
    std::optional<QString> apiKey;
    QString model;
    QUrl endpoint;
    QString systemPrompt;
    QString thinkingMode;
    std::optional<QString> configurationIssue; // only with a key
    std::optional<qint64> configurationRevision; // of the cloud document in effect
};

// Holds the snapshot the last warm-up built; the newest warm-up wins. Main thread.
class PolishingPreparationCache : public QObject {
    Q_OBJECT
public:
    static PolishingPreparationCache& shared();

    // Empties the cache, builds a snapshot off the main thread and stores it unless a
    // later warm-up started meanwhile. Callers need not await it.
    QCoro::Task<> warmup(AppConfiguration configuration);
    std::optional<PreparationSnapshot> snapshot() const { return m_snapshot; }

signals:
    void snapshotBuilt();

private:
    std::optional<PreparationSnapshot> m_snapshot;
    quint64 m_generation = 0;
};

// Told once with the system and user prompts, before the request leaves.
using PolishingPromptsHandler = std::function<QCoro::Task<>(QString systemPrompt, QString userPrompt)>;

// What a caller lends one polish or translation: its configuration (pinned when the
// call starts, unless it already is), the clock of the watchdog and timings, its
// cancellation, the network session and the preparation cache (null: the shared ones).
struct VoicePolishingRun {
    AppConfiguration configuration;
    Clock* clock = &Clock::system();
    std::shared_ptr<CancellationToken> cancellation;
    QNetworkAccessManager* network = nullptr;
    PolishingPreparationCache* preparationCache = nullptr;
};

namespace VoiceTranscriptPolishingService {

PreparationSnapshot makePreparationSnapshot(const AppConfiguration& configuration);
// The configured first-content wait in seconds, at most 3.
double timeoutInterval(const AppConfiguration& configuration);

// Rewrites a transcript with one streamed chat/completions request raced against the
// time-out watchdog. An empty transcript gives an empty result without a request.
// Throws VoiceTranscriptPolishingError, LLMTransportError, LLMDecodingError (an
// unreadable plain reply) or LLMCancelledError; the caller then keeps the raw transcript.
QCoro::Task<PolishingResult> polish(VoicePolishingRun run, QString transcript, QStringList contextTerms,
                                    std::optional<VoicePolishingContext> context, PolishingPromptsHandler onRequestPrepared,
                                    LLMDeltaHandler onDelta);

} // namespace VoiceTranscriptPolishingService
