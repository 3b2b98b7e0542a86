/*
 * Checks when a failed model call is repeated, how long the wait is and which error reaches the
 * caller. The first tests ask LLMRetryPolicy for decisions and LLMClient for its classification of
 * errors, with no loop involved. The later ones run performWithRetry through runLoop, where a
 * ScriptedAttempts object supplies the outcome of each attempt and records the numbers passed to
 * it. Waits run on a SimulatedClock, so the total slept can be compared with the expected delays.
 */
#include "support/AwaitTask.h"
#include "LogCapture.h"
#include "llm/client/LLMClient.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMTransportError.h"
#include "platform/simulated/SimulatedClock.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTimer>

namespace {

// The dates in the retry-after table are measured from this moment.
const QDateTime now(QDate(2025, 3, 7), QTime(6, 0), Qt::UTC);

// The hint is the server's requested wait in seconds; without one the policy works out its own
// delay.
LLMRetryFailure http(int status, std::optional<double> hint = std::nullopt)
{
    return LLMRetryFailure::http(status, hint);
}

} // namespace

TEST(LLMRetryPolicy, ConstructorClampsItsValues)
{
    // Zero attempts become one, since the first call always counts, and a negative or NaN delay
    // becomes 0.
    const LLMRetryPolicy policy(0, -1, std::nan(""));
    EXPECT_EQ(policy.maximumAttempts, 1);
    EXPECT_EQ(policy.baseDelay, 0);
    EXPECT_EQ(policy.maximumDelay, 0);
    // With one attempt allowed, attempt 1 is already the last.
    EXPECT_EQ(policy.decision(http(503), 1, 0.5).stopReason, QStringLiteral("attempts_exhausted"));
    // Both reasons apply here, and the kind of failure takes precedence over the used-up attempts.
    EXPECT_EQ(policy.decision(http(401), 1, 0.5).stopReason, QStringLiteral("not_retryable"));
    EXPECT_EQ(LLMRetryPolicy::defaultPolicy(), LLMRetryPolicy(3, 0.6, 10));
}

TEST(LLMRetryPolicy, RetryableSets)
{
    // The set is a list, not a range: 501 is refused although its neighbours 500 and 502 are
    // retried.
    for (int status : {408, 409, 425, 429, 500, 502, 503, 504, 529})
        EXPECT_TRUE(LLMRetryPolicy::isRetryable(http(status))) << status;
    for (int status : {400, 401, 403, 404, 501})
        EXPECT_FALSE(LLMRetryPolicy::isRetryable(http(status))) << status;
    // Network codes form no range either: -1001 and -2000 are retried, while -1022 and -1200
    // between them are not.
    for (int code : {-1001, -1003, -1004, -1005, -1006, -1009, -1008, -2000})
        EXPECT_TRUE(LLMRetryPolicy::isRetryable(LLMRetryFailure::network(code))) << code;
    for (int code : {-999, -1, -1200, -1022})
        EXPECT_FALSE(LLMRetryPolicy::isRetryable(LLMRetryFailure::network(code))) << code;
    // The code keeps its sign after the underscore, and the retry log lines show this same text.
    EXPECT_EQ(LLMRetryFailure::network(-1001).reason(), QStringLiteral("network_-1001"));
    EXPECT_EQ(http(503).reason(), QStringLiteral("http_503"));
}

TEST(LLMRetryPolicy, DelaysFromHintOrJitteredBackOff)
{
    const LLMRetryPolicy policy;
    struct Case {
        const char* name;
        LLMRetryFailure failure;
        int attempt;
        double jitter;
        double delay;
    };
    // Without a hint the delay is the base of 0.6 s, doubled for each further attempt, times a
    // factor from 0.75 to 1.25 set by the jitter. Jitter 0 gives 0.45 and jitter 1 gives 0.75; 7
    // and -1 are clamped to those ends. Attempt 2 with jitter 0.5 gives 0.6 x 2 x 1 = 1.2. A hint
    // ignores jitter and is only held between 0 and the 10 s maximum.
    const QList<Case> cases = {
        {"hint capped", http(503, 120), 1, 0.5, 10},
        {"hint kept", http(503, 2), 1, 0.9, 2},
        {"negative hint", http(429, -4), 2, 0.9, 0},
        {"shortest first", http(503), 1, 0, 0.45},
        {"longest first", http(503), 1, 1, 0.75},
        {"jitter above one", LLMRetryFailure::network(-1001), 1, 7, 0.75},
        {"negative jitter", LLMRetryFailure::network(-1001), 1, -1, 0.45},
        {"second retry doubles", http(500), 2, 0.5, 1.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = policy.decision(c.failure, c.attempt, c.jitter);
        EXPECT_TRUE(decision.shouldRetry);
        EXPECT_NEAR(decision.delay, c.delay, 1e-9);
        EXPECT_EQ(decision.stopReason, std::nullopt);
    }
    // The attempt number is the one that has just failed, so after the third of three there is
    // nothing left.
    EXPECT_FALSE(policy.decision(http(503), 3, 0.5).shouldRetry);
    // The back-off would be 1 x 16 x 1.25 = 20 s. The maximum applies after the jitter; capping
    // first would give 3.75 instead of 3.
    EXPECT_NEAR(LLMRetryPolicy(10, 1, 3).decision(http(503), 5, 1).delay, 3, 1e-9);
}

TEST(LLMRetryPolicy, RetryAfterInterval)
{
    struct Case {
        std::optional<QString> header;
        std::optional<double> seconds;
    };
    // A number is taken as seconds, with outer spaces ignored, and a date in any of the three HTTP
    // forms as its distance from now: 06:00:30 gives 30. Negative numbers and past dates give 0,
    // which means no wait, whereas blank or unreadable text gives nullopt, which means no hint.
    const QList<Case> cases = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("  "), std::nullopt},
        {QStringLiteral(" 2.5 "), 2.5},
        {QStringLiteral("-3"), 0},
        {QStringLiteral("Fri, 07 Mar 2025 06:00:30 GMT"), 30},
        {QStringLiteral("Friday, 07-Mar-25 06:01:00 GMT"), 60},
        {QStringLiteral("Fri Mar  7 06:00:05 2025"), 5},
        {QStringLiteral("Fri, 07 Mar 2025 05:00:00 GMT"), 0},
        {QStringLiteral("soon"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("<absent>").toStdString());
        EXPECT_EQ(LLMRetryPolicy::retryAfterInterval(c.header, now), c.seconds);
    }
}

TEST(LLMClientRetry, ClassifiesAndNormalisesErrors)
{
    // The parameter is taken by its concrete type because make_exception_ptr stores a copy of the
    // static type; a base reference would slice the error.
    const auto failure = [](auto error) { return LLMClient::retryFailure(std::make_exception_ptr(error)); };
    EXPECT_EQ(failure(LLMTransportError(LLMTransportError::networkConnectionLost))->reason(), QStringLiteral("network_-1005"));
    const auto hinted = failure(LLMHTTPFailure(429, "m", 3.0));
    EXPECT_EQ(hinted->reason(), QStringLiteral("http_429"));
    EXPECT_EQ(hinted->retryAfter, 3.0);
    // A timeout already turned into a client error is classified like the raw transport one, so it
    // can still be retried.
    EXPECT_EQ(failure(LLMClientError::requestTimedOut())->reason(), QStringLiteral("network_-1001"));
    // These errors yield no failure record, which the loop takes as a reason to stop at once.
    for (const auto& error : {LLMClientError::requestFailed("x"), LLMClientError::streamInterrupted("x"),
                              LLMClientError::streamingUnsupported("x"), LLMClientError::emptyResponse()})
        EXPECT_EQ(failure(error), std::nullopt);
    EXPECT_EQ(failure(LLMDecodingError("bad")), std::nullopt);
    EXPECT_EQ(failure(LLMCancelledError()), std::nullopt);

    // The prefix shows which type came out. A type not caught here escapes and fails the test.
    const auto normalised = [](auto error) -> QString {
        try {
            std::rethrow_exception(LLMClient::normalizedTransportError(std::make_exception_ptr(error)));
        } catch (const LLMClientError& e) {
            return QStringLiteral("client:") + e.errorDescription();
        } catch (const LLMDecodingError&) {
            return QStringLiteral("decoding");
        }
    };
    // An HTTP failure keeps its own message, while a transport timeout is replaced by the client's
    // fixed timeout text.
    EXPECT_EQ(normalised(LLMHTTPFailure(503, "LLM 请求失败：HTTP 503", std::nullopt)), QStringLiteral("client:LLM 请求失败：HTTP 503"));
    EXPECT_EQ(normalised(LLMTransportError(LLMTransportError::timedOut)), QStringLiteral("client:AI 服务响应超时，请稍后重试。"));
    EXPECT_EQ(normalised(LLMTransportError(LLMTransportError::cannotConnectToHost)), QStringLiteral("client:未能连接到服务器。"));
    // A decoding error passes through with its type unchanged.
    EXPECT_EQ(normalised(LLMDecodingError("bad")), QStringLiteral("decoding"));
}

namespace {

// A scripted operation: each attempt throws the next error, or answers when none is left.
struct ScriptedAttempts {
    // Errors are used up from the front, so a script serves one run; the other two lists only
    // grow.
    QList<std::exception_ptr> errors;
    QList<int> attempts;
    QList<int> budgets;
};

// As this is a coroutine, an error thrown in the body is stored in the task and reaches the loop
// when the task is awaited.
QCoro::Task<QString> scriptedAttempt(ScriptedAttempts* script, int attempt, int maximumAttempts)
{
    // Recorded before the throw, so failed attempts are listed too.
    script->attempts.append(attempt);
    script->budgets.append(maximumAttempts);
    if (!script->errors.isEmpty())
        std::rethrow_exception(script->errors.takeFirst());
    co_return QStringLiteral("answer");
}

// Returns the answer, or "<thrown>" after storing the exception where the caller asked for it. The
// task has ended by then, so the pointer to the script does not outlive the call.
QString runLoop(LLMRuntime runtime, ScriptedAttempts& script, std::exception_ptr* thrown = nullptr)
{
    ScriptedAttempts* s = &script;
    auto task = LLMClient::performWithRetry(runtime, "nonstream", "assistant", "gpt-x", QUuid("{6f1c2b0a-9d3e-4c5b-8a7f-0e1d2c3b4a59}"),
                                            [s](int attempt, int maximum) { return scriptedAttempt(s, attempt, maximum); });
    try {
        return awaitValue(std::move(task));
    } catch (...) {
        if (thrown)
            *thrown = std::current_exception();
        return QStringLiteral("<thrown>");
    }
}

} // namespace

TEST(LLMClientRetry, TimeoutsOnEveryAttemptExhaustTheLoop)
{
    SimulatedClock clock;
    LLMRuntime runtime;
    runtime.clock = &clock;
    // Jitter 0 selects the shortest delay and makes the waits repeatable.
    runtime.jitterUnit = [] { return 0.0; };
    ScriptedAttempts script;
    for (int i = 0; i < 3; ++i)
        script.errors.append(std::make_exception_ptr(LLMTransportError(LLMTransportError::timedOut)));
    LogCapture log;
    std::exception_ptr thrown;
    runLoop(runtime, script, &thrown);

    EXPECT_EQ(script.attempts, (QList<int>{1, 2, 3}));
    // Every attempt is told the same budget, the default policy's three attempts.
    EXPECT_EQ(script.budgets, (QList<int>{3, 3, 3}));
    // 0.75 x 0.6 s is 449.99.. ms in floating point, truncated like every logged delay.
    EXPECT_EQ(clock.totalSlept(), std::chrono::milliseconds(449 + 899));
    // The log writes the turn in upper case and without braces, unlike the literal in runLoop.
    const QString turn = QStringLiteral(" turn=6F1C2B0A-9D3E-4C5B-8A7F-0E1D2C3B4A59");
    // A scheduled line names the attempt to come, so the first failure logs 2/3; the exhausted
    // line gives the number made.
    EXPECT_EQ(log.linesStartingWith("llm retry"),
              (QStringList{"llm retry scheduled scene=assistant mode=nonstream model=gpt-x attempt=2/3 reason=network_-1001 delayMs=449" + turn,
                           "llm retry scheduled scene=assistant mode=nonstream model=gpt-x attempt=3/3 reason=network_-1001 delayMs=899" + turn,
                           "llm retry exhausted scene=assistant mode=nonstream model=gpt-x attempts=3 finalReason=network_-1001" + turn}));
    try {
        std::rethrow_exception(thrown);
    } catch (const LLMClientError& error) {
        // The script threw transport errors, so this also proves that the last one is normalised
        // before it leaves the loop.
        EXPECT_TRUE(error.is(LLMClientError::Case::requestTimedOut));
    }
}

TEST(LLMClientRetry, UnretryableErrorsStopAtOnceWithoutLogLines)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString description; // of the error the caller sees
    };
    // The HTTP and certificate errors become client errors with these texts; the interrupted
    // stream is one already.
    const QList<Case> cases = {
        {"401", std::make_exception_ptr(LLMHTTPFailure(401, "bad key", std::nullopt)), "bad key"},
        {"interrupted stream", std::make_exception_ptr(LLMClientError::streamInterrupted("x")), "网络连接中断，回答可能不完整：x"},
        {"certificate", std::make_exception_ptr(LLMTransportError(LLMTransportError::secureConnectionFailed)),
         "发生了 SSL 错误，无法建立与该服务器的安全连接。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedClock clock;
        LLMRuntime runtime;
        runtime.clock = &clock;
        ScriptedAttempts script;
        script.errors.append(c.error);
        LogCapture log;
        std::exception_ptr thrown;
        runLoop(runtime, script, &thrown);
        // The default policy would allow three attempts, so it is the kind of error that stops the
        // loop.
        EXPECT_EQ(script.attempts, QList<int>{1});
        // The prefix matches both the scheduled and the exhausted lines, so neither may appear.
        EXPECT_TRUE(log.linesStartingWith("llm retry").isEmpty());
        try {
            std::rethrow_exception(thrown);
        } catch (const LLMClientError& error) {
            EXPECT_EQ(error.errorDescription(), c.description);
        }
    }
}

TEST(LLMClientRetry, HintedRetryThenSuccessAndSingleAttemptPolicy)
{
    // No jitter source is set because a hinted delay does not use one, which makes the 2000 ms
    // exact.
    SimulatedClock clock;
    LLMRuntime runtime;
    runtime.clock = &clock;
    ScriptedAttempts script;
    script.errors.append(std::make_exception_ptr(LLMHTTPFailure(503, "busy", 2.0)));
    // The script holds one error, so the second attempt finds it empty and answers.
    EXPECT_EQ(runLoop(runtime, script), QStringLiteral("answer"));
    EXPECT_EQ(clock.totalSlept(), std::chrono::milliseconds(2000));

    // A policy of one attempt never repeats, and the final error is normalised.
    runtime.retryPolicy = LLMRetryPolicy(1, 0.6, 10);
    // The first script is spent and would answer at once, so the single-attempt case needs its
    // own.
    ScriptedAttempts single;
    single.errors.append(std::make_exception_ptr(LLMHTTPFailure(503, "busy", 2.0)));
    std::exception_ptr thrown;
    runLoop(runtime, single, &thrown);
    EXPECT_EQ(single.attempts, QList<int>{1});
    EXPECT_THROW(std::rethrow_exception(thrown), LLMClientError);
}

TEST(LLMClientRetry, CancellationDuringBackOffEndsTheLoop)
{
    SimulatedClock clock;
    LLMRuntime runtime;
    runtime.clock = &clock;
    // With a base of 5 s the first wait is at least 3.75 s at any jitter, so a total below one
    // second proves that it was cut short.
    runtime.retryPolicy = LLMRetryPolicy(3, 5, 10);
    runtime.cancellation = CancellationToken::make();
    ScriptedAttempts script;
    script.errors.append(std::make_exception_ptr(LLMHTTPFailure(503, "busy", std::nullopt)));
    // Cancel once the back-off has started sleeping.
    QTimer::singleShot(0, runtime.cancellation.get(), [token = runtime.cancellation] { token->cancel(); });
    std::exception_ptr thrown;
    // The zero timer needs a running event loop, so it cannot fire before this call starts to
    // wait.
    runLoop(runtime, script, &thrown);
    EXPECT_EQ(script.attempts, QList<int>{1});
    EXPECT_THROW(std::rethrow_exception(thrown), LLMCancelledError);
    EXPECT_LT(clock.totalSlept(), std::chrono::milliseconds(1000));

    // A cancellation error of an attempt is passed on unchanged, not retried.
    ScriptedAttempts cancelled;
    cancelled.errors.append(std::make_exception_ptr(LLMTransportError(LLMTransportError::cancelled)));
    // The token is already cancelled from the first part and could end this run by itself, so it
    // is removed to leave the attempt's own error as the only cause.
    runtime.cancellation = nullptr;
    runLoop(runtime, cancelled, &thrown);
    EXPECT_EQ(cancelled.attempts, QList<int>{1});
    // Other transport errors leave the loop as client errors; the cancelled one keeps its type.
    EXPECT_THROW(std::rethrow_exception(thrown), LLMTransportError);
}
