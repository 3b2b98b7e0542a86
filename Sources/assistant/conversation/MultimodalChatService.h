#pragma once

#include "llm/client/LLMClient.h"
#include "model/assistant/AssistantConversationTurn.h"
#include "model/context/ContextPackage.h"
#include "model/assistant/TaskFrame.h"

#include <QCoro/QCoroTask>

#include <optional>

// One assistant answer asked with the conversation so far, every image sent with the turn
// it belongs to.
struct MultimodalAnswerRequest {
    QList<QUrl> screenshotURLs; // the current turn's images, in order
    QList<AssistantConversationTurn> historyTurns; // oldest first
    TaskFrame needFrame;
    ContextPackage contextPackage;
    QString model;
    QUuid traceID;
    std::optional<QString> aggregateJoinedPeopleSessionSummary;
    double timeout = 60;
    bool streamingEnabled = false;
    LLMDeltaHandler onDelta;
    std::optional<QString> systemPromptOverride;
    std::optional<QString> userPromptOverride;
    OpenAIRequestScene scene = OpenAIRequestScene::assistant;
    std::optional<int> maxOutputTokens;
    std::optional<QList<LLMResponsesTool>> tools;
    std::optional<LLMResponsesToolChoice> toolChoice;
    std::optional<LLMResponsesReasoning> reasoning;
};

namespace MultimodalChatService {

constexpr int historyImageLimit = 12;
constexpr qint64 historyByteLimit = 16 * 1024 * 1024;

// Fails with the missing-key error before touching an image; prepares every image (off
// the main thread) into a working folder under `temporaryRoot` that is gone when the
// call ends; sends a Responses request when there is an image, a tool or a reasoning
// option, else a text request. Model errors pass through unchanged.
QCoro::Task<QString> answer(LLMCallContext llm, QString temporaryRoot, MultimodalAnswerRequest request);

// The same turns with their images cut to the budget (12 images, 16 MiB of stored file
// size), newest turns first; `skippedCount` counts the images cut by the budget.
struct LimitedHistory {
    QList<AssistantConversationTurn> turns;
    int skippedCount = 0;
};
LimitedHistory limitedHistoryTurns(const QList<AssistantConversationTurn>& turns);

} // namespace MultimodalChatService

namespace AssistantConversationInputBuilder {

// The system prompt, then per history turn its user message with its own images and its
// answer (when not blank), then the current request with the current images.
// `historyImages` holds the image parts of each history turn by position.
QList<LLMResponsesInput> make(const QString& systemPrompt, const QString& currentUserPrompt,
                              const QList<AssistantConversationTurn>& historyTurns,
                              const QList<QList<LLMResponsesContent>>& historyImages,
                              const QList<LLMResponsesContent>& currentImages);

} // namespace AssistantConversationInputBuilder
