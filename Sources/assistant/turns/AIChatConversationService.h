#pragma once

#include "assistant/conversation/AssistantTurnContext.h"
#include "model/assistant/AIAssistantTurnRequest.h"
#include "model/assistant/AssistantExecutionResult.h"
#include "model/assistant/AssistantImageRoutingSnapshot.h"

#include <QCoro/QCoroTask>

#include <optional>

class AssistantStore;

// What a caller hands in for one assistant turn.
struct AssistantSubmission {
    // The request as typed or spoken, untrimmed.
    QString prompt;
    // A single screenshot from the caller; the turn's user message is then the store's
    // pending input.
    std::optional<QUrl> screenshotURL;
    // The turn's images (a typed send's attachments); when given they take the place of
    // `screenshotURL`.
    QList<QUrl> screenshotURLs;
    // A screenshot taken automatically for this turn: the seed of a scrolling burst.
    std::optional<QUrl> capturedScreenshotURL;
    QList<QUrl> automaticScreenshotURLs;
    std::optional<AssistantImageRoutingSnapshot> assistantImageRouting;
    // "forced_ai_chat" (typed send), "assistant_main_typed", "assistant_voice_hotkey",
    // "assistant_panel_voice".
    QString wakeSource = QStringLiteral("forced_ai_chat");
    // A typed request from the panel's composer: the application that was in front before
    // the panel took the keyboard. The request reads that application instead of ours, and
    // a reply draft brings it to the front again before its screenshot and its paste. None:
    // the remembered target, else the application in front.
    std::optional<RunningApplication> targetApplication;
};

// The one entry of an assistant turn: pins the configuration, captures the environment,
// continues the chat session, asks the routing, settles the turn's images, records the
// turn and runs it. Main thread.
namespace AIChatConversationService {

// None when the turn ends before it runs: an empty prompt, a failed reply screenshot or
// an image that cannot be sent (the panel and the status line then say why).
QCoro::Task<std::optional<AssistantExecutionResult>> submit(AssistantTurnContext context, AssistantStore& store,
                                                             AssistantSubmission submission);

AIAssistantTurnOrigin turnOrigin(const QString& wakeSource, bool hasImages, bool hasManualImages);

} // namespace AIChatConversationService
