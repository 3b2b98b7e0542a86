#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// What kind of failure an attempt had: a transport error code or an HTTP status with
// the server's retry hint.
struct LLMRetryFailure {
    enum class Kind { network, http };
    Kind kind = Kind::network;
    int code = 0; // transport code or HTTP status
    std::optional<double> retryAfter;

    static LLMRetryFailure network(int code) { return {Kind::network, code, std::nullopt}; }
    static LLMRetryFailure http(int status, std::optional<double> retryAfter) { return {Kind::http, status, retryAfter}; }

    // "http_503" or "network_-1001".
    QString reason() const;
};

struct LLMRetryDecision {
    bool shouldRetry = false;
    double delay = 0; // seconds
    std::optional<QString> stopReason;
};

// How often and after what delay a failed model request is repeated.
struct LLMRetryPolicy {
    int maximumAttempts = 3;
    double baseDelay = 0.6;    // seconds
    double maximumDelay = 10;  // seconds

    // Attempts below 1 become 1; negative or non-number delays become 0.
    LLMRetryPolicy(int maximumAttempts = 3, double baseDelay = 0.6, double maximumDelay = 10);
    static LLMRetryPolicy defaultPolicy() { return {}; }

    static bool isRetryable(const LLMRetryFailure& failure);
    // `jitterUnit` widens the back-off to 0.75..1.25 times; values above 1 count as 1,
    // negative ones give 0.75.
    LLMRetryDecision decision(const LLMRetryFailure& failure, int afterAttempt, double jitterUnit) const;

    // Seconds from a "Retry-After" value (seconds or an HTTP date), never negative;
    // absent when missing, empty or unreadable.
    static std::optional<double> retryAfterInterval(const std::optional<QString>& header, const QDateTime& now);

    bool operator==(const LLMRetryPolicy&) const = default;
};
