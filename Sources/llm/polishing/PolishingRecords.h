#pragma once

#include "configuration/OpenAIRequestScene.h"
#include "configuration/ZenuCloudSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The chat/completions records of polishing and translation, and the provider rules
// that decide which reasoning fields a request carries.

struct PolishingMessage {
    QString role;
    QString content;
    bool operator==(const PolishingMessage&) const = default;
};

struct PolishingReasoning {
    bool enabled = false;
    std::optional<QString> effort;
};

struct PolishingThinking {
    QString type; // "enabled" or "disabled"
};

struct PolishingRequest {
    QString model;
    QList<PolishingMessage> messages;
    bool stream = true;
    std::optional<PolishingReasoning> reasoning;
    std::optional<PolishingThinking> thinking;
    std::optional<QString> reasoningEffort;

    // Compact JSON, keys in the order model, messages, stream, reasoning, thinking,
    // reasoning_effort; absent fields left out.
    QByteArray encode() const;
};

// A reply sent as one JSON body: {"choices": [{"message": {"role", "content"}}]}.
struct PolishingResponse {
    QList<PolishingMessage> choices;

    // Throws LLMDecodingError when a required key is missing or of another kind.
    static PolishingResponse decode(const QByteArray& body);
    // The first choice's content; empty without choices.
    QString text() const { return choices.isEmpty() ? QString() : choices.first().content; }
};

// A finished polish.
struct PolishingResult {
    QString text;
    qint64 timeToFirstTokenMs = 0;
    qint64 deltaCount = 0;
    std::optional<qint64> responseStartMs;
    std::optional<qint64> firstEventMs;
    std::optional<QString> systemPrompt;
};

// A finished translation with the timings of the transcription metric.
struct TranslationResult {
    QString text;
    QString requestID;
    qint64 responseStartMs = 0;
    qint64 firstDataMs = 0;
    std::optional<qint64> firstEventMs;
    qint64 timeToFirstTokenMs = 0;
    qint64 totalMs = 0;
    qint64 deltaCount = 0;
    qint64 receivedBytes = 0;
    QString mode; // "stream" or "stream-compatible-json"

    QString diagnosticSummary() const;
};

namespace VoiceTranscriptPolishingService {

// Whole-host comparisons, lower-cased.
bool isOpenRouterEndpoint(const QUrl& endpoint);
bool isDeepSeekEndpoint(const QUrl& endpoint);

// The "reasoning_effort" value for a provider, model and the scene's cloud reasoning.
std::optional<QString> reasoningEffort(const QUrl& endpoint, const QString& model,
                                       const std::optional<ZenuCloudReasoning>& settings);
// The thinking-mode word requests and logs use: an effort, "disabled" or "provider_default".
QString thinkingMode(OpenAIRequestScene scene, const QUrl& endpoint, const QString& model,
                     const std::optional<ZenuCloudReasoning>& settings);
// The streamed request body of polishing or translation.
PolishingRequest makeRequest(const QString& model, const QString& systemPrompt, const QString& userText, const QUrl& endpoint,
                             const std::optional<ZenuCloudReasoning>& settings, const QString& thinkingMode);

// A JSON string literal: quotation marks, reverse solidus and control characters
// escaped, everything else (the solidus included) as it is.
QString jsonStringLiteral(const QString& text);
// Whole milliseconds between two monotonic times in seconds, truncated, never negative.
qint64 millisecondsBetween(double from, double to);

} // namespace VoiceTranscriptPolishingService
