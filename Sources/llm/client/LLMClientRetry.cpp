/*
 * Repeats an operation until it gives an answer, the run is cancelled or the policy says stop.
 * performWithRetry() holds the raw exception, retryFailure() sorts it into a retryable kind or
 * none, and normalizedTransportError() converts it only when giving up. Attempts must therefore
 * throw LLMHTTPFailure and LLMTransportError unconverted: as requestFailed they would no longer be
 * retried.
 */
#include "llm/client/LLMClient.h"

#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMTransportError.h"

#include <algorithm>

namespace {

// Cancellation comes in two forms, the client's own exception and a transport error with the
// cancelled code. Both must stop the loop.
bool isCancellation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMCancelledError&) {
        return true;
    } catch (const LLMTransportError& transport) {
        return transport.code() == LLMTransportError::cancelled;
    } catch (...) {
        return false;
    }
}

// Sleeps in short steps so a cancelled run stops waiting at once.
QCoro::Task<> sleepUnlessCancelled(LLMRuntime runtime, qint64 milliseconds)
{
    constexpr qint64 step = 100;
    // A wait of 250 ms runs as 100, 100 and 50, with a check before each step.
    while (milliseconds > 0) {
        if (runtime.isCancelled())
            throw LLMCancelledError();
        const qint64 slice = std::min(milliseconds, step);
        co_await runtime.clock->sleep(std::chrono::milliseconds(slice));
        milliseconds -= slice;
    }
    // Catches a cancellation during the last step, and also covers a delay of zero, where the loop
    // does not run at all.
    if (runtime.isCancelled())
        throw LLMCancelledError();
}

} // namespace

// An empty result means that the error is final.
std::optional<LLMRetryFailure> LLMClient::retryFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMTransportError& transport) {
        return LLMRetryFailure::network(transport.code());
    } catch (const LLMHTTPFailure& failure) {
        return LLMRetryFailure::http(failure.statusCode, failure.retryAfter);
    } catch (const LLMClientError& clientError) {
        // Attempts have already turned a transport timeout into this client error, so it is mapped
        // back to a network failure to stay retryable. Other client errors are final.
        if (clientError.is(LLMClientError::Case::requestTimedOut))
            return LLMRetryFailure::network(LLMTransportError::timedOut);
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Gives callers an LLMClientError in place of the two raw types. Anything else, including errors
// that are client errors already, comes back as the same exception.
std::exception_ptr LLMClient::normalizedTransportError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMHTTPFailure& failure) {
        return std::make_exception_ptr(LLMClientError::requestFailed(failure.message));
    } catch (const LLMTransportError& transport) {
        if (transport.code() == LLMTransportError::timedOut)
            return std::make_exception_ptr(LLMClientError::requestTimedOut());
        return std::make_exception_ptr(LLMClientError::requestFailed(transport.localizedDescription()));
    } catch (...) {
        return error;
    }
}

QCoro::Task<QString> LLMClient::performWithRetry(LLMRuntime runtime, QString mode, QString scene, QString model,
                                                 std::optional<QUuid> traceID, AttemptOperation operation)
{
    const LLMRetryPolicy policy = runtime.retryPolicy;
    int attempt = 1;
    while (true) {
        // Stored and handled after the catch block, because C++ does not allow co_await inside a
        // handler and the retry has to await its delay.
        std::exception_ptr error;
        std::optional<QString> answer;
        try {
            answer = co_await operation(attempt, policy.maximumAttempts);
        } catch (...) {
            error = std::current_exception();
        }
        if (answer)
            co_return *answer;
        // The runtime is asked as well as the error, since a cancelled run may surface as some
        // other failure. The exception is passed on unconverted.
        if (runtime.isCancelled() || isCancellation(error))
            std::rethrow_exception(error);
        const auto failure = retryFailure(error);
        if (!failure)
            std::rethrow_exception(normalizedTransportError(error));

        const LLMRetryDecision decision = policy.decision(*failure, attempt, runtime.nextJitterUnit());
        if (decision.shouldRetry) {
            // The delay is in seconds and the fraction of a millisecond is dropped: 1.5 gives
            // 1500. The log line names the coming attempt, so after the first failure of three it
            // reads "attempt=2/3".
            const qint64 delayMs = qint64(decision.delay * 1000);
            ORVANE_LOG(QStringLiteral("llm retry scheduled scene=") + scene + QStringLiteral(" mode=") + mode
                       + QStringLiteral(" model=") + model + QStringLiteral(" ") + QStringLiteral("attempt=")
                       + QString::number(attempt + 1) + QStringLiteral("/") + QString::number(policy.maximumAttempts)
                       + QStringLiteral(" reason=") + failure->reason() + QStringLiteral(" ") + QStringLiteral("delayMs=")
                       + QString::number(delayMs) + llmTraceSuffix(traceID));
            co_await sleepUnlessCancelled(runtime, delayMs);
            attempt += 1;
            continue;
        }
        // Logged only when the attempts ran out; a stop for another reason throws without this
        // line.
        if (decision.stopReason == QLatin1String("attempts_exhausted"))
            ORVANE_LOG(QStringLiteral("llm retry exhausted scene=") + scene + QStringLiteral(" mode=") + mode
                       + QStringLiteral(" model=") + model + QStringLiteral(" ") + QStringLiteral("attempts=")
                       + QString::number(attempt) + QStringLiteral(" finalReason=") + failure->reason() + llmTraceSuffix(traceID));
        std::rethrow_exception(normalizedTransportError(error));
    }
}
