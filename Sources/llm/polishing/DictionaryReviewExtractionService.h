#pragma once

#include "llm/client/LLMClient.h"
#include "model/SpeechTranscriptionContext.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One correction the user made after a dictation was inserted.
struct DictionaryReviewExtractionContext {
    std::optional<QString> asrOriginalText;
    QString originalFragment;
    QString correctedFragment;
    QString fullOriginalText;
    QString fullCorrectedText;
    std::optional<QString> frontmostAppName;
    std::optional<QString> windowTitle;
    QList<DictionaryReviewTextState> textStates;
};

struct DictionaryReviewCandidate {
    QString canonical;
    QStringList aliases;
    std::optional<double> confidence;
    std::optional<QString> reason;
    bool operator==(const DictionaryReviewCandidate&) const = default;
};

struct DictionaryReviewExtractionResult {
    bool shouldReview = false;
    QList<DictionaryReviewCandidate> candidates;
    std::optional<QString> ignoredReason;
    QString rawResponse; // the model's whole output text, trimmed
};

// Asks the dictionary-review model which proper terms of a correction deserve a place in
// the dictionary review list: one plain Responses request, not retried.
namespace DictionaryReviewExtractionService {

// Throws LLMClientError (missing key, configuration mismatch, HTTP failure, an answer
// that does not decode, an empty answer), LLMTransportError or LLMCancelledError.
QCoro::Task<DictionaryReviewExtractionResult> extractCandidates(LLMCallContext context, DictionaryReviewExtractionContext correction,
                                                                double timeout = 60);

// The user message: each part clamped, absent ones written "nil".
QString buildUserPrompt(const DictionaryReviewExtractionContext& correction);
// Trimmed; absent when empty; longer than `max` characters: the first `max` and "...".
std::optional<QString> clamp(const std::optional<QString>& text, int max);

} // namespace DictionaryReviewExtractionService
