#pragma once

#include "model/assistant/AssistantExecutionResult.h"
#include "model/assistant/AssistantSnapshot.h"
#include "model/json/EnumStrings.h"
#include "model/context/EnvironmentContext.h"

#include <QStringList>

#include <optional>

// Dictation or a request to the AI assistant.
enum class PrimaryInputMode { dictation, aiAssistant };

template <>
struct EnumTraits<PrimaryInputMode> {
    static constexpr const char* typeName = "PrimaryInputMode";
    static constexpr EnumName<PrimaryInputMode> names[] = {
        {PrimaryInputMode::dictation, "dictation"},
        {PrimaryInputMode::aiAssistant, "ai_assistant"},
    };
};

// The kind of request the local gate sees.
enum class LocalIntent { dictation, assistantChat, screenUnderstanding, replyFromContext, knowledgeQA };

template <>
struct EnumTraits<LocalIntent> {
    static constexpr const char* typeName = "LocalIntent";
    static constexpr EnumName<LocalIntent> names[] = {
        {LocalIntent::dictation, "dictation"},
        {LocalIntent::assistantChat, "assistantChat"},
        {LocalIntent::screenUnderstanding, "screenUnderstanding"},
        {LocalIntent::replyFromContext, "replyFromContext"},
        {LocalIntent::knowledgeQA, "knowledgeQA"},
    };
};

struct PrimaryModeDecision {
    PrimaryInputMode mode = PrimaryInputMode::dictation;
    double confidence = 0;
    QString reason;
    // In the order found.
    QStringList evidence;

    bool operator==(const PrimaryModeDecision&) const = default;
    // "mode=… confidence=0.58 reason=… evidence=a,b" ("none" for no evidence).
    QString logSummary() const;
};

struct PrimaryModeClassifierContext {
    std::optional<QString> frontmostAppName;
    std::optional<QString> bundleIdentifier;
    bool isChatApp = false;
    bool hasFocusedTextInput = false;
    bool hasSelectedText = false;
    bool hasClipboardText = false;
    std::optional<PrimaryInputMode> recentMode;
    // Newest first, at most three.
    QStringList recentUserTexts;
    // "replying_in_chat", "working_on_selection", "writing_document" or "unknown".
    QString currentTaskHint = QStringLiteral("unknown");

    bool operator==(const PrimaryModeClassifierContext&) const = default;
    QString debugSummary() const;
};

struct IntentDecision {
    PrimaryInputMode primaryMode = PrimaryInputMode::dictation;
    LocalIntent intent = LocalIntent::dictation;
    bool shouldCaptureScreen = false;
    bool shouldCallVisionModel = false;
    ResultDisposition resultDisposition = ResultDisposition::insertIntoTargetApp;
    double confidence = 0;
    // One code, or two joined with "+".
    QString reason;
    QStringList evidence;
    PrimaryModeClassifierContext classifierContext;

    bool operator==(const IntentDecision&) const = default;
    QString logSummary() const;
};

// Weighs the text and its surroundings into a dictation and an AI score. Pure.
namespace LocalPrimaryModeClassifier {
PrimaryModeDecision decide(const QString& text, const PrimaryModeClassifierContext& context);
}

// On the device, without network: dictation or an assistant request, and which kind.
// Reads the store's notes (the user's three newest texts).
namespace LocalIntentGate {
IntentDecision decide(const QString& text, const EnvironmentContext& environment, const AssistantSnapshot& snapshot);
PrimaryModeClassifierContext classifierContext(const EnvironmentContext& environment, const AssistantSnapshot& snapshot);
} // namespace LocalIntentGate
