#pragma once

#include "assistant/conversation/AssistantTurnContext.h"
#include "assistant/reply/ReplyAgentServices.h"
#include "assistant/reply/ReplyDraftService.h"
#include "assistant/reply/ReplyScenarioContracts.h"
#include "model/assistant/AssistantConversationTurn.h"

#include <QCoro/QCoroTask>

enum class ReplyExecutionStatus { inserted, needsClarification, insertionFailed, generationFailed };

template <>
struct EnumTraits<ReplyExecutionStatus> {
    static constexpr const char* typeName = "ReplyExecutionStatus";
    static constexpr EnumName<ReplyExecutionStatus> names[] = {
        {ReplyExecutionStatus::inserted, "inserted"},
        {ReplyExecutionStatus::needsClarification, "needsClarification"},
        {ReplyExecutionStatus::insertionFailed, "insertionFailed"},
        {ReplyExecutionStatus::generationFailed, "generationFailed"},
    };
};

struct ReplyExecutionOutcome {
    ReplyExecutionStatus status = ReplyExecutionStatus::generationFailed;
    // The second context once the model answered, else the first.
    ReplyTaskContext context;
    // None only when the model call failed.
    std::optional<ReplyDraft> draft;
    // Simplified Chinese source text.
    QString userFacingText;
    // Short English key for the log.
    QString diagnostic;

    // The text kept in the chat history: the draft stays with every outcome that has one.
    QString displayText() const;
};

struct ReplyAgentRequest {
    QString instruction;
    TaskFrame needFrame;
    QUrl screenshotURL;
    QList<QUrl> screenshotURLs;
    QList<AssistantConversationTurn> historyTurns;
    // What was in front when the request started.
    EnvironmentContext environment;
    ContextPackage contextPackage;
    QString model;
    QUuid traceID;
};

// One reply run: a draft and the model's reading of the conversation, the usability and
// language gates, the preview, a check that the target still shows the conversation the
// draft was written for, and one paste into its composer. Nothing is ever sent: the run
// posts no key but the inserter's paste chord, and never pastes a multi-line draft into a
// terminal. Never throws. Needs `turn.reply`.
namespace ReplyAgent {

QCoro::Task<ReplyExecutionOutcome> execute(AssistantTurnContext turn, ReplyAgentRequest request);

// The conversation the draft was written for, from the second context.
ReplyTargetLease lease(const ReplyTaskContext& context, const EnvironmentContext& environment, const QDateTime& now);

// Why the target read again may not take the draft; none when it is verified.
struct TargetRefusal {
    QString diagnostic; // "conversation-changed", "conversation-unverified", "terminal-multiline"
    QString userFacingText;
};
std::optional<TargetRefusal> verifyTarget(const ReplyTargetLease& lease, const EnvironmentContext& environment,
                                          const std::optional<ReplyTargetReading>& reading, const QString& draft);

} // namespace ReplyAgent
