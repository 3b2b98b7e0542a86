/*
 * Runs the reply agent for one turn and reports its outcome in several places. Control passes from
 * the pending status in the panel to the agent, then to a stored note, the store's last message, a
 * toast, a log line, the link to the conversation session and finally the returned result. The one
 * outcome drives all of these, with small helpers translating its status into the toast, the
 * message and the result status. The note comes before the log line and the session link because
 * both use what the store returned for it.
 */
#include "assistant/turns/ReplyDraftHandOff.h"

#include "assistant/conversation/AssistantChatPanel.h"
#include "assistant/reply/ReplyAgent.h"
#include "assistant/reply/ReplyAgentServices.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "store/AssistantStore.h"

namespace ReplyDraftHandOff {
namespace {

// Picks the toast from the status. Callbacks are tested before they are called, so a service set
// without toast support just shows nothing and the rest of the hand-off goes on.
void showToast(const ReplyAgentServices& services, const ReplyExecutionOutcome& outcome, const QString& prompt)
{
    switch (outcome.status) {
    case ReplyExecutionStatus::inserted: {
        QString message;
        // When the draft's language calls for a translation, the toast carries the Chinese
        // translation instead of the fixed notice. A missing draft, a language that needs none or
        // an empty translation all leave the message empty, and the notice below fills in.
        if (outcome.draft && needsChineseTranslation(outcome.draft->targetLanguage))
            message = outcome.draft->cleanedChineseTranslation();
        if (message.isEmpty())
            message = L10n::text(QStringLiteral(L10N_MARK("已写入输入框，未发送")));
        // Without an anchor provider the toast still appears, with nullopt passed as its anchor.
        if (services.showReplyToast)
            services.showReplyToast(message, prompt,
                                    services.makeOverlayAnchorProvider ? services.makeOverlayAnchorProvider() : std::nullopt);
        return;
    }
    case ReplyExecutionStatus::needsClarification: {
        // Trimming first means that text made only of spaces or line breaks also falls back to the
        // fixed question, rather than showing a blank toast.
        const QString question = outcome.userFacingText.trimmed();
        if (services.showReplyErrorToast)
            services.showReplyErrorToast(question.isEmpty() ? QStringLiteral(L10N_MARK("回复对象不明确")) : question, prompt);
        return;
    }
    // The diagnostic is matched as an exact string, so the agent's missing-accessibility code and
    // this comparison must change together; another value shows the outcome's own text.
    case ReplyExecutionStatus::insertionFailed:
        // Each failure says what became of the draft in its own words.
        if (services.showReplyErrorToast)
            services.showReplyErrorToast(outcome.diagnostic == QStringLiteral("missing-accessibility")
                                             ? QStringLiteral(L10N_MARK("缺少辅助功能权限，未写入草稿"))
                                             : outcome.userFacingText,
                                         prompt);
        return;
    // The toast uses a fixed text here, while lastCaptureMessage still passes on the outcome's
    // userFacingText for the same failure.
    case ReplyExecutionStatus::generationFailed:
        if (services.showReplyErrorToast)
            services.showReplyErrorToast(QStringLiteral(L10N_MARK("回复生成失败，请重试")), prompt);
        return;
    }
}

QString lastCaptureMessage(const ReplyExecutionOutcome& outcome)
{
    return outcome.status == ReplyExecutionStatus::inserted ? QStringLiteral(L10N_MARK("回复草稿已写入，未发送。"))
                                                            : outcome.userFacingText;
}

// Folds four reply statuses into three. A draft that was generated but could not be inserted
// counts as failed, just like one that was never generated; both leave the switch for the shared
// return.
AssistantExecutionStatus resultStatus(ReplyExecutionStatus status)
{
    switch (status) {
    case ReplyExecutionStatus::inserted:
        return AssistantExecutionStatus::completed;
    case ReplyExecutionStatus::needsClarification:
        return AssistantExecutionStatus::needsInput;
    case ReplyExecutionStatus::insertionFailed:
    case ReplyExecutionStatus::generationFailed:
        break;
    }
    return AssistantExecutionStatus::failed;
}

} // namespace

// `context` and `request` are copied into the coroutine, but `store` is a reference and must stay
// alive until the task finishes.
QCoro::Task<AssistantExecutionResult> run(AssistantTurnContext context, AssistantStore& store, ReplyHandOffRequest request)
{
    // Refers into the coroutine's own copy of the request, so it remains valid after the await
    // below.
    const AIAssistantTurnRequest& turn = request.turn;
    if (context.panel)
        context.panel->updatePendingInteractionStatus(QStringLiteral(L10N_MARK("正在理解对话并准备回复...")));
    // An exception thrown by the agent leaves from here, before a note, message or toast exists.
    // Failures reported as a status continue below.
    auto awaited = ReplyAgent::execute(context, {.instruction = turn.prompt,
                                                 .needFrame = request.needFrame,
                                                 .screenshotURL = request.modelImages.first(),
                                                 .screenshotURLs = request.modelImages,
                                                 .historyTurns = turn.previousConversationTurns(),
                                                 .environment = request.environment,
                                                 .contextPackage = request.contextPackage,
                                                 .model = turn.model,
                                                 .traceID = turn.id});
    const ReplyExecutionOutcome outcome = co_await std::move(awaited);

    const QStringList& paths = request.noteImagePaths;
    // Added for every status, with the same displayText that the result returns as its answer. The
    // note's pictures come from noteImagePaths, not from the images given to the model; with no
    // paths the single screenshotPath is null and the list is empty.
    const std::optional<AssistantNote> note
        = store.addNote({.text = outcome.displayText(),
                         .role = NoteRole::assistant,
                         .screenshotPath = paths.isEmpty() ? std::nullopt : std::optional<QString>(paths.first()),
                         .screenshotPaths = paths,
                         .assistantImageRouting = request.assistantImageRouting,
                         .space = request.needFrame.space,
                         .conversationSessionID = turn.conversationSessionID,
                         .needFrameID = request.needFrame.id,
                         .composedByProgram = true});
    store.setLastCaptureMessage(lastCaptureMessage(outcome));
    showToast(*context.reply, outcome, turn.prompt);
    ORVANE_LOG(QStringLiteral("replyAgent completed status=") + toString(outcome.status) + QStringLiteral(" note=")
               + (note ? note->id.toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("nil"))
               + QStringLiteral(" channel=") + toString(outcome.context.channel) + QStringLiteral(" diagnostic=")
               + outcome.diagnostic);
    // Linking needs both a stored note and a session. If either is missing, the turn still returns
    // its result.
    if (note && turn.conversationSessionID)
        store.attachNote(*note, *turn.conversationSessionID);
    // Only an inserted draft gets insertIntoTargetApp. With insertionFailed, for example, the
    // result is failed and showOverlayOnly, yet answerText still carries the outcome's text.
    co_return AssistantExecutionResult {.id = turn.id,
                                        .status = resultStatus(outcome.status),
                                        .answerText = outcome.displayText(),
                                        .disposition = outcome.status == ReplyExecutionStatus::inserted
                                            ? ResultDisposition::insertIntoTargetApp
                                            : ResultDisposition::showOverlayOnly,
                                        .composedByProgram = true};
}

} // namespace ReplyDraftHandOff
