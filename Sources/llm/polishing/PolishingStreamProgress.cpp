/*
 * Records when the parts of a streamed reply arrive and ends an exchange that takes too long. The
 * `received` calls set the time stamps, and the watchdog loop compares them with the clock after
 * each short sleep. `lastContentAt` decides which limits apply: while unset, only the wait for the
 * first text; once set, the stall and total limits.
 */
#include "llm/polishing/PolishingStreamProgress.h"

#include "llm/client/LLMClientError.h"
#include "llm/polishing/PolishingRecords.h"
#include "llm/polishing/VoiceTranscriptPolishingError.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

namespace {

// Ends the wait once: when the clock's sleep is over or the cancellation fires.
struct Wake {
    QPromise<void> promise;
    bool done = false;

    // The sleep and the cancellation can both arrive; `done` lets only the first finish the
    // promise.
    void fire()
    {
        if (std::exchange(done, true))
            return;
        promise.finish();
    }
};

// Can outlast the wait that began it, so it holds its own share of the `Wake`. `clock` is a bare
// pointer and must live until the sleep ends, even after a cancel.
QCoro::Task<> sleepThenWake(Clock* clock, std::chrono::milliseconds duration, std::shared_ptr<Wake> wake)
{
    co_await clock->sleep(duration);
    wake->fire();
}

// Resumes after `duration` of `clock`, or at once when `cancellation` fires. The clock's
// sleep cannot be interrupted: after a cancel it ends on its own and wakes nobody.
QCoro::Task<> sleepUnlessCancelled(Clock* clock, std::chrono::milliseconds duration,
                                   std::shared_ptr<CancellationToken> cancellation)
{
    // A connection made after the token fired would miss the signal, and the full sleep would be
    // waited out.
    if (cancellation->isCancelled())
        co_return;
    auto wake = std::make_shared<Wake>();
    wake->promise.start();
    const QFuture<void> woken = wake->promise.future();
    // The connection ends with `relay`, so each poll removes its own and they do not pile up on
    // the token.
    QObject relay;
    QObject::connect(cancellation.get(), &CancellationToken::cancelled, &relay, [wake] { wake->fire(); });
    sleepThenWake(clock, duration, wake);
    co_await woken;
}

} // namespace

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

// Text counts as an event too. After a single piece both content stamps are equal; later pieces
// move only `lastContentAt`.
void PolishingStreamProgress::receivedContent()
{
    receivedEvent();
    const double now = m_clock.uptime();
    if (!firstContentAt)
        firstContentAt = now;
    lastContentAt = now;
}

// Leaves `lastContentAt` alone, so reasoning without text does not stop the content-start limit.
void PolishingStreamProgress::receivedReasoning(qint64 characterCount)
{
    if (!firstReasoningAt)
        firstReasoningAt = m_clock.uptime();
    ++reasoningDeltaCount;
    reasoningCharacterCount += characterCount;
}

QString PolishingStreamProgress::reasoningSummary(double since) const
{
    // -1 cannot be confused with a measured time, which is 0 or more.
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
        co_await sleepUnlessCancelled(clock, std::chrono::milliseconds(50), cancellation);
        // The sleep returns alike on time and on cancel; without asking again, a cancelled run
        // could be reported as timed out.
        if (cancellation->isCancelled())
            throw LLMCancelledError();
        const double now = clock->uptime();
        if (!progress->lastContentAt) {
            // With `startedAt` 100 and a limit of 8, the first poll at 108 or later throws.
            if (now - startedAt >= contentStartTimeout)
                throw Error(progress->responseStartedAt ? Error::Case::contentStartTimedOut : Error::Case::connectionTimedOut);
            continue;
        }
        const double inactivity = double(configuration.voiceTranscriptPolishingStreamInactivityTimeoutMs()) / 1000.0;
        // Tested before the total, so a poll that finds both limits passed reports streamStalled.
        if (now - *progress->lastContentAt >= inactivity)
            throw Error(Error::Case::streamStalled);
        const double total = double(configuration.voiceTranscriptPolishingTotalTimeoutMs()) / 1000.0;
        if (now - startedAt >= total)
            throw Error(Error::Case::completionTimedOut);
    }
}

} // namespace VoiceTranscriptPolishingService
