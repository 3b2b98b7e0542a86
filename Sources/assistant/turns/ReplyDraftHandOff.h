#pragma once

#include "assistant/conversation/AssistantTurnContext.h"
#include "model/assistant/AIAssistantTurnRequest.h"
#include "model/assistant/AssistantExecutionResult.h"
#include "model/assistant/AssistantImageRoutingSnapshot.h"

#include <QCoro/QCoroTask>

class AssistantStore;

struct ReplyHandOffRequest {
    AIAssistantTurnRequest turn;
    TaskFrame needFrame;
    EnvironmentContext environment;
    ContextPackage contextPackage;
    // The images sent to the model (the first is the one replied to), and those of the user note.
    QList<QUrl> modelImages;
    QStringList noteImagePaths;
    std::optional<AssistantImageRoutingSnapshot> assistantImageRouting;
};

// An image turn that asks for a reply: the reply run, its assistant note (the draft kept in
// it whatever became of the paste), the status of the last input, the toast at the target
// input and the turn's result. Needs `context.reply` and at least one model image.
namespace ReplyDraftHandOff {

QCoro::Task<AssistantExecutionResult> run(AssistantTurnContext context, AssistantStore& store, ReplyHandOffRequest request);

} // namespace ReplyDraftHandOff
