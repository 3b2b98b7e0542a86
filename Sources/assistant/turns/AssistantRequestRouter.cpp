/*
 * Answers one need frame by trying a fixed series of branches and returning at the first that
 * applies, so their order is the priority between them. The protected-action and
 * missing-information checks come before the web planner, the tools and the model, which are
 * reached only by a frame that passed both. The result goes back to the caller with a status, a
 * disposition and a mark for text the program wrote itself. The store is used only to record a
 * tool-action candidate or a debug line; the answer is not stored here.
 */
#include "assistant/turns/AssistantRequestRouter.h"

#include "assistant/conversation/AssistantPromptAssembly.h"
#include "assistant/conversation/MultimodalChatService.h"
#include "assistant/tools/PermissionGate.h"
#include "assistant/tools/ToolRegistry.h"
#include "assistant/tools/ToolRuntime.h"
#include "assistant/tools/WebToolError.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "configuration/PromptLibrary.h"
#include "store/AssistantStore.h"

#include <QFileInfo>

namespace AssistantRequestRouter {
namespace {

// Only a frame aimed at the target app has its answer inserted; every other target stays on the
// overlay. Refusals, questions for input and capture reports bypass this and set the overlay
// themselves.
ResultDisposition targetDisposition(const TaskFrame& frame)
{
    return frame.target == AnswerTarget::targetApp ? ResultDisposition::insertIntoTargetApp
                                                   : ResultDisposition::showOverlayOnly;
}

QString captureAnswer(const ScreenCaptureResponse& response)
{
    QStringList names;
    // At most three file names are listed, while the count in the text covers all screenshots:
    // five captures read as "5" with three names. An empty response gives an empty join, which the
    // fallback below replaces.
    for (qsizetype index = 0; index < response.screenshots.size() && index < 3; ++index)
        names.append(QFileInfo(response.screenshots[index].filePath).fileName());
    const QString files = names.join(QStringLiteral("、"));
    return L10n::fill(L10N_MARK("已完成截图。\n\n- 共截到 {0} 张\n- 停止原因：{1}\n- 文件：{2}"),
                      QString::number(response.screenshots.size()), response.stopReason,
                      files.isEmpty() ? QStringLiteral(L10N_MARK("无")) : files);
}

} // namespace

QCoro::Task<AssistantExecutionResult> route(AssistantTurnContext context, AssistantStore& store,
                                            AssistantRouteRequest request)
{
    // Every model call of one routing reads one cloud configuration.
    if (!context.isPinned())
        context = context.pinned();
    // Refers into `request`, which the coroutine holds by value, so it stays valid across every
    // co_await below. Moving `request` away while the frame is still read would break that; the
    // web step is therefore given a copy.
    const TaskFrame& frame = request.needFrame;

    // Only a decision other than allow stops here. No decision at all, or an explicit allow, falls
    // through to the next check.
    if (const auto decision = PermissionGate::evaluate(frame); decision && decision->outcome != ActionPermissionOutcome::allow) {
        const bool denied = decision->outcome == ActionPermissionOutcome::deny;
        // One reading of the clock serves all three times, so the candidate expires exactly
        // `lifetimeSeconds` after its creation.
        const QDateTime now = context.clock().now();
        store.recordToolActionCandidate({
            .toolName = decision->toolName,
            .rawUserText = frame.rawText,
            .needFrame = frame,
            .reason = decision->reason,
            .status = denied ? ToolActionStatus::denied : ToolActionStatus::awaitingConfirmation,
            .createdAt = now,
            .updatedAt = now,
            .expiresAt = now.addSecs(ToolActionCandidate::lifetimeSeconds),
        });
        co_return AssistantExecutionResult {
            .id = frame.id,
            .status = denied ? AssistantExecutionStatus::failed : AssistantExecutionStatus::needsConfirmation,
            .answerText = L10n::fill(L10N_MARK("这个需求涉及受保护动作，我先不直接执行。\n\n{0}\n\n候选动作：{1}\n原始需求：{2}"),
                                     decision->reason, toString(decision->toolName), frame.rawText),
            .disposition = ResultDisposition::showOverlayOnly,
            .composedByProgram = true,
        };
    }

    // One missing item is enough to stop: the reply names every item in one question, and neither
    // a tool nor the model is called.
    if (!frame.missingInfo.isEmpty()) {
        co_return AssistantExecutionResult {
            .id = frame.id,
            .status = AssistantExecutionStatus::needsInput,
            .answerText = L10n::fill(L10N_MARK("我还缺一点信息：{0}"), frame.missingInfo.join(QStringLiteral("、"))),
            .disposition = ResultDisposition::showOverlayOnly,
            .composedByProgram = true,
        };
    }

    // The turn's one web step.
    auto planning = WebToolPlanner::plan(frame, context.tools.resolver);
    if (const std::optional<WebToolPlan> plan = co_await std::move(planning)) {
        // Turns supplied by the caller win. Otherwise they are built here, because the web step
        // reads only `historyTurns` and would send an empty history if it were unset.
        if (!request.historyTurns)
            request.historyTurns = AssistantConversationTurnBuilder::make(request.contextPackage.recentConversation, 10);
        auto researching = answerWithWebTools(context, *plan, request);
        const WebAnswerOutcome outcome = co_await std::move(researching);
        // The outcome's flag decides both fields: a success is the model's text and counts as
        // completed, a failure is text written by the program and counts as failed.
        co_return AssistantExecutionResult {.id = frame.id,
                                            .status = outcome.succeeded ? AssistantExecutionStatus::completed
                                                                        : AssistantExecutionStatus::failed,
                                            .answerText = outcome.answerText,
                                            .disposition = targetDisposition(frame),
                                            .composedByProgram = !outcome.succeeded};
    }

    if (ToolRegistry::toolCandidateName(frame) == ToolName::captureScreen) {
        const ToolCall call {.traceID = frame.id, .name = ToolName::captureScreen, .arguments = context.timings.captureTool};
        auto awaited = ToolRuntime::execute(context.tools, call);
        const ToolResult result = co_await std::move(awaited);
        // Completion needs a payload that holds a capture response. No payload, or a payload of
        // another type, drops to the failed result below, which prefers the tool's own error
        // message.
        if (result.payload) {
            if (const auto* response = std::get_if<ScreenCaptureResponse>(&*result.payload)) {
                co_return AssistantExecutionResult {.id = frame.id,
                                                    .status = AssistantExecutionStatus::completed,
                                                    .answerText = captureAnswer(*response),
                                                    .disposition = ResultDisposition::showOverlayOnly,
                                                    .composedByProgram = true};
            }
        }
        co_return AssistantExecutionResult {.id = frame.id,
                                            .status = AssistantExecutionStatus::failed,
                                            .answerText = result.errorMessage.value_or(QStringLiteral(L10N_MARK("截图失败。"))),
                                            .disposition = ResultDisposition::showOverlayOnly,
                                            .composedByProgram = true};
    }

    // Reached only when there was no web plan and the frame is no capture candidate, so a
    // dictation that matches either is handled there. The text is returned unchanged, with no
    // model call.
    if (frame.surfaceIntent == AssistantIntent::dictation) {
        co_return AssistantExecutionResult {.id = frame.id,
                                            .status = AssistantExecutionStatus::completed,
                                            .answerText = frame.rawText,
                                            .disposition = targetDisposition(frame)};
    }

    // The history is built from the context package, not taken from `request.historyTurns`, which
    // this branch does not read. The screenshots are not passed on either.
    MultimodalAnswerRequest answerRequest {
        .historyTurns = AssistantConversationTurnBuilder::make(request.contextPackage.recentConversation, 10),
        .needFrame = frame,
        .contextPackage = request.contextPackage,
        .model = request.assistantModel.value_or(context.configuration().openAIModel(OpenAIRequestScene::assistant)),
        .traceID = frame.id,
        .timeout = context.timings.routerAnswerTimeoutSeconds,
        .streamingEnabled = request.streamingEnabled,
        .onDelta = request.onDelta,
        .systemPromptOverride = PromptLibrary::text(PromptLibrary::Key::assistantAnswerSystem, context.configuration()),
        .userPromptOverride = AssistantPromptAssembly::buildAssistantUserPrompt(frame, request.contextPackage, std::nullopt),
        .scene = OpenAIRequestScene::assistant,
    };
    // The exception is kept as a pointer and handled after the catch block, where one description
    // of it serves both the debug line and the answer text.
    std::exception_ptr failure;
    QString answer;
    try {
        auto awaited2 = MultimodalChatService::answer(context.tools.llm, context.temporaryRoot, answerRequest);
        answer = co_await std::move(awaited2);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return AssistantExecutionResult {.id = frame.id,
                                            .status = AssistantExecutionStatus::completed,
                                            .answerText = answer,
                                            .disposition = targetDisposition(frame)};
    const QString description = WebToolFailure::localizedDescription(failure);
    store.appendDebug([&] {
        return QStringLiteral("assistant request failed turn=") + frame.id.toString(QUuid::WithoutBraces).toUpper()
            + QStringLiteral(" reason=") + description;
    });
    co_return AssistantExecutionResult {.id = frame.id,
                                        .status = AssistantExecutionStatus::failed,
                                        .answerText = L10n::fill(L10N_MARK("AI 请求失败，请重试。\n{0}"), description),
                                        .disposition = targetDisposition(frame),
                                        .composedByProgram = true};
}

} // namespace AssistantRequestRouter
