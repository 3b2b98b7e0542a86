#pragma once

#include "assistant/conversation/AssistantTurnContext.h"
#include "llm/client/LLMAttempt.h"
#include "model/assistant/AIAssistantTurnRequest.h"
#include "model/assistant/AssistantExecutionResult.h"
#include "model/assistant/AssistantImageRoutingSnapshot.h"
#include "model/assistant/ConversationSession.h"

#include <QCoro/QCoroTask>

#include <optional>

class AssistantStore;

// One prepared turn as its run executes it.
struct AssistantTurnExecutionRequest {
    AIAssistantTurnRequest turn;
    // The turn's final images; they label the user note.
    QList<QUrl> capturedScreenshotURLs;
    std::optional<AssistantImageRoutingSnapshot> assistantImageRouting;
    QString wakeSource;
    // The user message is the store's pending input (saved with captureDraft).
    bool shouldCapturePendingDraft = false;
    bool streamingEnabled = false;
    LLMDeltaHandler onDelta;
};

namespace AssistantTurnExecution {

// A turn with images of its own or of earlier turns still on disk takes the image path; a
// text turn asking for the total of an open count is answered from the stored count;
// every other text turn is answered by the router. Both notes are stored.
QCoro::Task<std::optional<AssistantExecutionResult>> performSubmit(AssistantTurnContext context, AssistantStore& store,
                                                                    AssistantTurnExecutionRequest request);

// The image path: none only when no user note could be stored.
QCoro::Task<std::optional<AssistantExecutionResult>> submitMultimodal(
    AssistantTurnContext context, AssistantStore& store, AssistantTurnExecutionRequest request,
    std::optional<ConversationSession> aggregateJoinedPeopleSession);

// The routing of a turn that carries none: the screen exactly when it has an image.
AssistRoutingDecision legacyRouting(const AIAssistantTurnRequest& turn);

} // namespace AssistantTurnExecution
