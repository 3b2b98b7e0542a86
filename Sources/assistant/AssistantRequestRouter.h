#pragma once

#include "assistant/AssistantTurnContext.h"
#include "llm/LLMAttempt.h"
#include "model/AssistantConversationTurn.h"
#include "model/AssistantExecutionResult.h"
#include "model/ContextPackage.h"
#include "model/TaskFrame.h"

#include <QCoro/QCoroTask>

#include <optional>

class AssistantStore;

// What the router is asked to answer.
struct AssistantRouteRequest {
    TaskFrame needFrame;
    ContextPackage contextPackage;
    // None: the configured assistant model.
    std::optional<QString> assistantModel;
    // For the web step only.
    QList<QUrl> screenshotURLs;
    std::optional<QList<AssistantConversationTurn>> historyTurns;
    bool streamingEnabled = false;
    LLMDeltaHandler onDelta;
};

// The one decision between the ways of answering a need frame: refusing a protected
// action (kept as a tool-action candidate), asking for missing information, the
// screen-capture tool, echoing a dictation, or the model's answer. Never throws: every
// failure is an answer text, so the caller can always store it.
namespace AssistantRequestRouter {

QCoro::Task<AssistantExecutionResult> route(AssistantTurnContext context, AssistantStore& store,
                                            AssistantRouteRequest request);

} // namespace AssistantRequestRouter
