#pragma once

#include "assistant/reply/ReplyScenarioContracts.h"
#include "model/context/EnvironmentContext.h"

#include <QUrl>

class LanguageRecognizer;

// Builds a reply run's task context: the screenshot's fingerprint, the channel of the
// frontmost application, and, once the model has read the conversation, its identity, the
// messages to answer (the last 3 incoming) and the language to answer in.
namespace ReplyContextAssembler {

// The model's reading of the conversation in the current screenshot.
struct ScreenObservation {
    std::optional<QString> conversationTitle;
    std::optional<QString> conversationGroup;
    std::optional<QString> topic;
    QList<ReplyMessageEvidence> messages;
    double confidence = 0;

    // SHA-256 hex of the lower-cased, trimmed title, group and topic joined by "|"; none
    // without a title.
    std::optional<QString> identity() const;
    // Throws JsonDecodingError.
    static ScreenObservation fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
};

ReplyTaskContext assemble(const QString& instruction, const QUrl& screenshotURL, const EnvironmentContext& environment,
                          const std::optional<ScreenObservation>& observation, LanguageRecognizer& recognizer);

} // namespace ReplyContextAssembler
