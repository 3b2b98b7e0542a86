#pragma once

#include "llm/client/AssistantResponseDiagnostics.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>

// Receives each new piece of answer text; awaited before reading goes on.
using LLMDeltaHandler = std::function<QCoro::Task<>(QString)>;

// " turn=<UUID>" ending every log line of the client; empty without a trace identifier.
QString llmTraceSuffix(const std::optional<QUuid>& traceID);

// The host of a request URL for log lines; "nil" when it has none.
QString llmHostOf(const QUrl& url);

// The text of a failed attempt for the log: the error's own description.
QString llmFailureDescription(std::exception_ptr error);

// What one attempt of a model exchange shares between its steps.
struct LLMAttempt {
    Clock* clock = nullptr;
    double startedAt = 0; // clock uptime
    std::optional<double> firstDeltaAt;
    LLMResponseDiagnostics* diagnostics = nullptr;
    std::optional<QUuid> traceID;
    LLMDeltaHandler onDelta;

    // Whole milliseconds since the start, truncated, never negative.
    int elapsedMs() const { return millisecondsSince(startedAt); }
    int millisecondsSince(double from) const;
    // Milliseconds to the first text, or -1 when none arrived.
    int ttftMs() const { return firstDeltaAt ? millisecondsBetween(startedAt, *firstDeltaAt) : -1; }
    static int millisecondsBetween(double from, double to);
    QString trace() const { return llmTraceSuffix(traceID); }
};
