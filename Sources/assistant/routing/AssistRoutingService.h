#pragma once

#include "llm/client/LLMClient.h"
#include "llm/client/VekDecisionRecords.h"
#include "model/assistant/AssistRoutingDecision.h"
#include "model/assistant/AssistantNote.h"
#include "model/context/EnvironmentContext.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <functional>

// The decision service's answers cannot be used. Never leaves the routing: it falls back.
class AssistRoutingError : public std::exception {
public:
    const char* what() const noexcept override { return "assist routing answers are unusable"; }
};

// Stands in for the decision service (tests, a substitute service): takes the state and the
// questions, answers like the service or fails. No time-out is applied to it.
using AssistRemoteDecision = std::function<QCoro::Task<VekDecisionResponse>(VekValue state, VekQuestions questions)>;

// Does an assistant request need the screen, the web, a reply draft? Asks the decision
// service three yes/no questions under a short time-out, with local rules whenever that
// path fails or the cloud switches it off. Keeps no state.
namespace AssistRoutingService {

// Never fails. Runs on the main thread; suspends while the service answers. The context's
// configuration is the run's (pinned) one.
QCoro::Task<AssistRoutingDecision> decide(LLMCallContext context, QString text, EnvironmentContext environment,
                                          QList<AssistantNote> recentConversation,
                                          AssistRemoteDecision remoteDecision = {});

// The local rules alone (source "local_fallback"). Pure.
AssistRoutingDecision localDecision(const QString& text);
// Source "vek"; throws AssistRoutingError when an answer is missing or unusable.
AssistRoutingDecision decode(const VekDecisionResponse& response);

// What the service is told and asked.
VekValue state(const QString& text, const EnvironmentContext& environment, const QList<AssistantNote>& recentConversation);
VekQuestions questions(const AppConfiguration& configuration);
// The time-out of the remote path: the cloud's assistRoutingTimeoutMs, else 2 s.
double remoteTimeoutSeconds(const AppConfiguration& configuration);

} // namespace AssistRoutingService
