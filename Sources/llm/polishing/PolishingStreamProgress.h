#pragma once

#include "configuration/AppConfiguration.h"
#include "llm/client/CancellationToken.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// When the moments of one polishing exchange happened (monotonic seconds of the run's
// clock), shared by the reply reader, which writes them, and the time-out watchdog.
// Both run on one thread, so no lock is needed.
class PolishingStreamProgress {
public:
    explicit PolishingStreamProgress(const Clock& clock)
        : m_clock(clock)
    {
    }

    void receivedResponse();
    void receivedEvent();
    void receivedContent();
    void receivedReasoning(qint64 characterCount);

    std::optional<double> responseStartedAt;
    std::optional<double> firstEventAt;
    std::optional<double> firstContentAt;
    std::optional<double> lastContentAt;
    std::optional<double> firstReasoningAt;
    qint64 reasoningDeltaCount = 0;
    qint64 reasoningCharacterCount = 0;

    // "firstReasoningMs=<n or -1> reasoningDeltas=<n> reasoningChars=<n>"
    QString reasoningSummary(double since) const;
    std::optional<qint64> responseStartMilliseconds(double since) const;

private:
    const Clock& m_clock;
};

namespace VoiceTranscriptPolishingService {

// The watchdog of one polish: every 50 ms it looks at the progress and throws
// `connectionTimedOut` or `contentStartTimedOut` when no text came within
// `contentStartTimeout` seconds, `streamStalled` when text stopped for the inactivity
// limit, `completionTimedOut` when the total limit passed while text flowed; the two
// limits are read from `configuration` at every poll. Ends with LLMCancelledError as soon
// as `cancellation` fires (a check's sleep is not waited out); never returns normally.
QCoro::Task<> monitorPolishingTimeouts(std::shared_ptr<PolishingStreamProgress> progress, double startedAt,
                                       double contentStartTimeout, AppConfiguration configuration, Clock* clock,
                                       std::shared_ptr<CancellationToken> cancellation);

} // namespace VoiceTranscriptPolishingService
