#pragma once

#include "assistant/routing/LocalIntentGate.h"
#include "llm/client/LLMClient.h"
#include "model/assistant/AssistRoutingDecision.h"
#include "model/assistant/AssistantNote.h"
#include "model/context/EnvironmentContext.h"
#include "model/assistant/TaskFrame.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <chrono>
#include <memory>
#include <optional>

class AssistantStore;
class HostResolver;

// What an understanding borrows from its run: the model client's context (the pinned
// configuration among it) and the name resolver of the web-need test.
struct NeedUnderstandingContext {
    LLMCallContext llm;
    std::shared_ptr<HostResolver> resolver;
    std::chrono::milliseconds resolveDeadline {2000};
};

// Turns an assistant request into its need frame. No state.
namespace NeedUnderstandingService {

// From the routing decision and the environment, without a model call. Pure.
TaskFrame assistFrame(const QString& rawText, const EnvironmentContext& environment, const AssistRoutingDecision& routing,
                      ContentSource source, AssistantSpace space);

// The fuller understanding: the local gate, a fallback frame, and the model's frame when
// remote understanding is allowed and the request is for the assistant; validated either
// way. Never fails. `store` is read for notes and the selected space and gets the
// diagnostic notes; it may go away while the model answers.
QCoro::Task<TaskFrame> understand(NeedUnderstandingContext context, QString rawText, EnvironmentContext environment,
                                  AssistantStore* store, std::optional<IntentDecision> localDecision,
                                  bool forceAssistantMode, bool requireScreenContext,
                                  std::optional<ContentSource> sourceOverride, bool allowRemoteUnderstanding,
                                  std::optional<QList<AssistantNote>> assistantConversationNotes);

// The text tests of the frames.
bool mentionsClipboard(const QString& text);
bool requestsDirectScreenshot(const QString& text);
// A model reply read as a frame ("createdAt" as seconds since 2001-01-01 UTC); none when
// it does not decode.
std::optional<TaskFrame> decodeNeedFrame(const QString& reply);

} // namespace NeedUnderstandingService
