#pragma once

#include "assistant/conversation/AssistantTurnContext.h"
#include "assistant/tools/ToolCall.h"
#include "assistant/tools/WebFetchRequest.h"
#include "assistant/tools/WebSearchRequest.h"
#include "assistant/tools/WebToolPlanner.h"
#include "llm/client/LLMAttempt.h"
#include "model/assistant/AssistantConversationTurn.h"
#include "model/assistant/AssistantExecutionResult.h"
#include "model/context/ContextPackage.h"
#include "model/assistant/TaskFrame.h"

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

// The web step's result: the answer, or the failure text with `succeeded` false.
struct WebAnswerOutcome {
    QString answerText;
    bool succeeded = false;
    bool operator==(const WebAnswerOutcome&) const = default;
};

// The evidence of a fetch plan: one source entry per requested link, and the pages that
// were read, both in link order.
struct WebSourceBundle {
    QList<WebSearchResult> searchResults;
    QList<WebFetchResponse> fetchedPages;
};

// The one decision between the ways of answering a need frame: refusing a protected
// action (kept as a tool-action candidate), asking for missing information, one web step,
// the screen-capture tool, echoing a dictation, or the model's answer. Never throws: every
// failure is an answer text, so the caller can always store it.
namespace AssistantRequestRouter {

QCoro::Task<AssistantExecutionResult> route(AssistantTurnContext context, AssistantStore& store,
                                            AssistantRouteRequest request);

// The web step of a turn: a search plan is one model call that searches with the
// service's own web search (never streamed); a fetch plan reads the linked pages side by
// side and answers from them as evidence (streamed as the turn is). `request.historyTurns`
// is the history to send. Never throws; main thread.
QCoro::Task<WebAnswerOutcome> answerWithWebTools(AssistantTurnContext context, WebToolPlan plan, AssistantRouteRequest request);
// Throws WebToolError (no link) or WebSourceCollectionError (no page read).
QCoro::Task<WebSourceBundle> collectWebSources(ToolContext tools, WebToolPlan plan, QUuid traceID);
// One result per URL, in the URLs' order; the reads run at the same time. Never throws.
QCoro::Task<QList<ToolResult>> fetchPages(ToolContext tools, QList<QUrl> urls, QUuid traceID);
// The lower-case site a link belongs to: the last two host labels (three before "cn"
// after com, net, org, gov or edu); the whole text when it has no host.
QString sourceDomainKey(const QString& link);
int independentDomainCount(const QList<WebSearchResult>& results);

} // namespace AssistantRequestRouter
