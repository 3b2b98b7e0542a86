/*
 * Notes when the parts of a streamed reply came and ends a wait that takes too long. The receiving
 * methods stamp clock uptimes in seconds, and the monitor coroutine polls the same shared object,
 * throwing once a limit has passed. Each first stamp is set once, so repeated calls don't move it.
 */
#include "llm/PolishingStreamProgress.h"

#include "llm/LLMClientError.h"
#include "llm/PolishingRecords.h"
#include "llm/VoiceTranscriptPolishingError.h"

void PolishingStreamProgress::receivedResponse()
{
    if (!responseStartedAt)
        responseStartedAt = m_clock.uptime();
}

void PolishingStreamProgress::receivedEvent()
{
    if (!firstEventAt)
        firstEventAt = m_clock.uptime();
}

void PolishingStreamProgress::receivedContent()
{
    // Content counts as an event too, so a stream that opens with content still gets a first event
    // time.
    receivedEvent();
    const double now = m_clock.uptime();
    if (!firstContentAt)
        firstContentAt = now;
    lastContentAt = now;
}

void PolishingStreamProgress::receivedReasoning(qint64 characterCount)
{
    // Reasoning leaves the content times alone, so a reply that only reasons still runs into the
    // content start timeout.
    if (!firstReasoningAt)
        firstReasoningAt = m_clock.uptime();
    ++reasoningDeltaCount;
    reasoningCharacterCount += characterCount;
}

QString PolishingStreamProgress::reasoningSummary(double since) const
{
    // -1 stands for no reasoning received.
    const qint64 first = firstReasoningAt ? VoiceTranscriptPolishingService::millisecondsBetween(since, *firstReasoningAt) : -1;
    return QStringLiteral("firstReasoningMs=%1 reasoningDeltas=%2 reasoningChars=%3")
        .arg(first)
        .arg(reasoningDeltaCount)
        .arg(reasoningCharacterCount);
}

std::optional<qint64> PolishingStreamProgress::responseStartMilliseconds(double since) const
{
    if (!responseStartedAt)
        return std::nullopt;
    return VoiceTranscriptPolishingService::millisecondsBetween(since, *responseStartedAt);
}

namespace VoiceTranscriptPolishingService {

QCoro::Task<> monitorPolishingTimeouts(std::shared_ptr<PolishingStreamProgress> progress, double startedAt,
                                       double contentStartTimeout, AppConfiguration configuration, Clock* clock,
                                       std::shared_ptr<CancellationToken> cancellation)
{
    using Error = VoiceTranscriptPolishingError;
    while (true) {
        if (cancellation->isCancelled())
            throw LLMCancelledError();
        co_await clock->sleep(std::chrono::milliseconds(50));
        // Cancellation may arrive during the sleep and has to win over a timeout found in the same
        // round.
        if (cancellation->isCancelled())
            throw LLMCancelledError();
        const double now = clock->uptime();
        // Until content comes only the start limit applies; whether a response was seen picks the
        // error.
        if (!progress->lastContentAt) {
            if (now - startedAt >= contentStartTimeout)
                throw Error(progress->responseStartedAt ? Error::Case::contentStartTimedOut : Error::Case::connectionTimedOut);
            continue;
        }
        const double inactivity = double(configuration.voiceTranscriptPolishingStreamInactivityTimeoutMs()) / 1000.0;
        // Measured from the last content, not from the start. It is checked before the total, so a
        // stall wins when both limits have passed.
        if (now - *progress->lastContentAt >= inactivity)
            throw Error(Error::Case::streamStalled);
        const double total = double(configuration.voiceTranscriptPolishingTotalTimeoutMs()) / 1000.0;
        if (now - startedAt >= total)
            throw Error(Error::Case::completionTimedOut);
    }
}

} // namespace VoiceTranscriptPolishingService
