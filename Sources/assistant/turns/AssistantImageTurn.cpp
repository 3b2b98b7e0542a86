/*
 * Answers a turn that carries images, in a fixed order of exits: blocked requests, reply drafts,
 * web research, then the model reading the images itself. Before that choice it builds the frame
 * and context package, publishes them to the store and saves the user's message, so the message is
 * kept whichever way the turn ends. Answers on the blocked, web and direct paths go through
 * storeAnswer, which ties them to the same session and frame. A failed model call still produces a
 * stored note and a result with status failed.
 */
#include "assistant/turns/AssistantTurnExecution.h"

#include "assistant/conversation/AssistantChatPanel.h"
#include "assistant/conversation/AssistantPromptAssembly.h"
#include "assistant/turns/AssistantRequestRouter.h"
#include "assistant/turns/ModelRequestAssemblyBuilder.h"
#include "assistant/conversation/MultimodalChatService.h"
#include "assistant/tools/PermissionGate.h"
#include "assistant/turns/ReplyDraftHandOff.h"
#include "assistant/turns/TurnScreenshotPreparation.h"
#include "assistant/tools/WebToolError.h"
#include "assistant/tools/WebToolPlanner.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "store/AssistantStore.h"

#include <QFileInfo>

namespace AssistantTurnExecution {
// A reply request goes to the reply draft hand-off when the program drafts replies, a
// request that needs the web to the web step; the rest is answered by the model from the images.
QCoro::Task<std::optional<AssistantExecutionResult>> submitMultimodal(
    AssistantTurnContext context, AssistantStore& store, AssistantTurnExecutionRequest request,
    std::optional<ConversationSession> aggregateJoinedPeopleSession)
{
    // These are references into the request, which is a by-value parameter and lives in the
    // coroutine frame, so they stay valid across the awaits. The request must not be moved from as
    // a whole while they are in use.
    const AIAssistantTurnRequest& turn = request.turn;
    const QString& prompt = turn.prompt;
    const QList<QUrl> modelImages = turn.effectiveImageURLs();
    // The images shown with the stored message can differ from those sent to the model: the
    // captured list is preferred for the note, and the model's images fill in when it is empty.
    const QList<QUrl> noteImages = request.capturedScreenshotURLs.isEmpty() ? modelImages : request.capturedScreenshotURLs;
    const QStringList notePaths = TurnScreenshotPreparation::filePaths(noteImages);
    const std::optional<QUrl> firstImage = modelImages.isEmpty() ? std::nullopt : std::optional<QUrl>(modelImages.first());

    const AssistRoutingDecision routing = turn.assistRouting.value_or(legacyRouting(turn));
    const TaskFrame frame = context.assistFrame(prompt, turn.environment, routing, ContentSource::screen, AssistantSpace::global);
    EnvironmentContext environment = turn.environment;
    // The turn's environment was captured without the clipboard. It is read again here only when
    // the frame asks for the clipboard, so other turns leave the clipboard alone.
    if (frame.requiredContext.contains(RequiredContext::clipboard)) {
        EnvironmentCaptureRequest captureRequest {.wakeSource = request.wakeSource,
                                                  .recentIntent = frame.surfaceIntent,
                                                  .includeClipboard = true,
                                                  .includeFocusedContext = true};
        if (firstImage)
            captureRequest.screenshotPath = firstImage->toLocalFile();
        auto awaited = context.captureEnvironment(captureRequest);
        environment = co_await std::move(awaited);
    }
    const ContextPackage package = context.assemble(prompt, frame, environment, store.snapshot(), turn.previousConversationNotes);
    // Absent for turns outside a count. When present it is used twice, in the block for the logged
    // assembly and in the answer request.
    const std::optional<QString> countSummary = aggregateJoinedPeopleSession
        ? std::optional<QString>(AssistantStore::aggregateJoinedPeopleSessionSummary(*aggregateJoinedPeopleSession))
        : std::nullopt;
    const std::optional<QString> countBlock = AssistantPromptAssembly::aggregateJoinedPeoplePromptBlock(countSummary);
    const QString route = QStringLiteral("assistant_multimodal");
    auto awaited2 = ModelRequestAssemblyBuilder::buildIfLogging(turn, frame, package, route, countBlock, context);
    const auto assembly = co_await std::move(awaited2);
    // These become the last frame and package for the next turn.
    // AggregateJoinedPeopleRules::resolveSession reads them as the previous turn's, so the
    // counting session has to be resolved before this function is entered, which is why it arrives
    // as a parameter.
    store.setLastNeedFrame(frame);
    store.setLastContextPackage(package);

    std::optional<AssistantNote> userNote;
    // A pending draft is turned into the user's message, with its text and screenshots overridden
    // by the turn's own, so the trimmed prompt and the final image paths are what is stored.
    // Otherwise a new note is added, which can take the image routing and the assembly at once.
    if (request.shouldCapturePendingDraft) {
        userNote = store.captureDraft(QUuid::createUuid(), NoteRole::user,
                                      {.space = frame.space,
                                       .conversationSessionID = turn.conversationSessionID,
                                       .needFrameID = frame.id,
                                       .textOverride = prompt,
                                       .screenshotPathsOverride = notePaths,
                                       .preservingDraft = false});
    } else {
        userNote = store.addNote({.text = prompt,
                                  .role = NoteRole::user,
                                  .screenshotPath = notePaths.isEmpty() ? std::nullopt : std::optional<QString>(notePaths.first()),
                                  .screenshotPaths = notePaths,
                                  .assistantImageRouting = request.assistantImageRouting,
                                  .modelRequestAssembly = assembly,
                                  .space = frame.space,
                                  .conversationSessionID = turn.conversationSessionID,
                                  .needFrameID = frame.id});
    }
    // Without a stored user message there is nothing to answer. The empty result makes the
    // coordinator mark the turn failed.
    if (!userNote) {
        if (context.panel)
            context.panel->showPendingInteractionError(store, prompt, QStringLiteral(L10N_MARK("没有可发送的内容。")));
        co_return std::nullopt;
    }
    if (context.panel)
        context.panel->showPersistedUserMessage(turn.id);
    if (turn.conversationSessionID)
        store.attachNote(*userNote, *turn.conversationSessionID);
    // The draft path had no place for the assembly when the note was made, so it is added
    // afterwards; the other path has already passed it to addNote.
    if (request.shouldCapturePendingDraft && assembly)
        store.updateModelRequestAssembly(userNote->id, *assembly);

    // Captures by reference, which holds because it is called only inside this coroutine, whose
    // locals survive suspension. composedByProgram separates text put together by the program from
    // text the model wrote. If the store returns no note, the attachment is skipped and the turn
    // continues.
    auto storeAnswer = [&](const QString& text, const QStringList& paths, bool composedByProgram) {
        const std::optional<AssistantNote> note = store.addNote(
            {.text = text,
             .role = NoteRole::assistant,
             .screenshotPath = paths.isEmpty() ? std::nullopt : std::optional<QString>(paths.first()),
             .screenshotPaths = paths,
             .assistantImageRouting = request.assistantImageRouting,
             .space = frame.space,
             .conversationSessionID = turn.conversationSessionID,
             .needFrameID = frame.id,
             .composedByProgram = composedByProgram});
        if (note && turn.conversationSessionID)
            store.attachNote(*note, *turn.conversationSessionID);
    };

    const std::optional<ActionPermissionDecision> permission = PermissionGate::evaluate(frame);
    // Any one of the three reasons blocks. A frame with one missing detail is blocked even when
    // the permission is allow, while a frame with no confirmation, nothing missing and no
    // permission decision goes through.
    const bool blocked = frame.requiresConfirmation || !frame.missingInfo.isEmpty()
        || (permission && permission->outcome != ActionPermissionOutcome::allow);
    if (blocked) {
        ORVANE_LOG(QStringLiteral("aiChat multimodal blocked confirmation=")
                   + (frame.requiresConfirmation ? QStringLiteral("true") : QStringLiteral("false"))
                   + QStringLiteral(" missingInfo=%1 permission=").arg(frame.missingInfo.size())
                   + (permission ? toString(permission->outcome) : QStringLiteral("none")));
        // The router words the question or confirmation. Streaming is off and no images or delta
        // handler are passed, so the text arrives in one piece with the result.
        AssistantRouteRequest routeRequest {.needFrame = frame, .contextPackage = package, .streamingEnabled = false};
        auto awaited3 = AssistantRequestRouter::route(context, store, routeRequest);
        const AssistantExecutionResult result = co_await std::move(awaited3);
        storeAnswer(result.answerText, {}, result.composedByProgram);
        // Any status other than needsInput is announced as waiting for confirmation.
        store.setLastCaptureMessage(result.status == AssistantExecutionStatus::needsInput
                                        ? QStringLiteral(L10N_MARK("需要补充信息。"))
                                        : QStringLiteral(L10N_MARK("需要确认后才能继续。")));
        co_return result;
    }

    // Placed after the blocked check, so a reply that needs confirmation or details never reaches
    // the hand-off. It also takes an image and the reply services; if either is missing, the
    // request continues below as an ordinary question. The hand-off's result is returned as it is,
    // without storeAnswer.
    if (routing.draftReply() && firstImage && context.reply) {
        auto awaitedReply = ReplyDraftHandOff::run(context, store,
                                                   {.turn = turn,
                                                    .needFrame = frame,
                                                    .environment = environment,
                                                    .contextPackage = package,
                                                    .modelImages = modelImages,
                                                    .noteImagePaths = notePaths,
                                                    .assistantImageRouting = request.assistantImageRouting});
        co_return co_await std::move(awaitedReply);
    }

    auto planning = WebToolPlanner::plan(frame, context.tools.resolver);
    // Only the existence of a plan matters here; its content is not passed on, and the router
    // receives the frame and package. Unlike the blocked path, this one hands over the images, the
    // history and the delta handler, so the answer can stream.
    if (const std::optional<WebToolPlan> plan = co_await std::move(planning)) {
        AssistantRouteRequest routeRequest {.needFrame = frame,
                                            .contextPackage = package,
                                            .assistantModel = turn.model.isEmpty() ? std::nullopt : std::optional<QString>(turn.model),
                                            .screenshotURLs = modelImages,
                                            .historyTurns = turn.previousConversationTurns(),
                                            .streamingEnabled = request.streamingEnabled,
                                            .onDelta = request.onDelta};
        auto researching = AssistantRequestRouter::route(context, store, std::move(routeRequest));
        const AssistantExecutionResult result = co_await std::move(researching);
        // Stored without image paths, whereas the direct answer below keeps the note's images.
        storeAnswer(result.answerText, {}, result.composedByProgram);
        // On any other outcome the status line repeats the answer text, which then tells the user
        // what happened.
        store.setLastCaptureMessage(result.status == AssistantExecutionStatus::completed
                                        ? QStringLiteral(L10N_MARK("AI 对话已更新。"))
                                        : result.answerText);
        co_return result;
    }

    ORVANE_LOG(([&] {
        qint64 imageBytes = 0;
        // A file that no longer exists adds 0 to the sum, as QFileInfo reports no size for it.
        for (const QUrl& url : modelImages)
            imageBytes += QFileInfo(url.toLocalFile()).size();
        return QStringLiteral("aiChat multimodal begin model=") + context.configuration().openAIModel(OpenAIRequestScene::screenVision)
            + QStringLiteral(" screenshots=%1 imageBytes=%2 promptLength=%3").arg(modelImages.size()).arg(imageBytes).arg(prompt.size());
    }()));
    MultimodalAnswerRequest answerRequest {
        .screenshotURLs = modelImages,
        .historyTurns = turn.previousConversationTurns(),
        .needFrame = frame,
        .contextPackage = package,
        .model = turn.model,
        .traceID = turn.id,
        .aggregateJoinedPeopleSessionSummary = countSummary,
        .timeout = context.timings.imageAnswerTimeoutSeconds,
        .streamingEnabled = request.streamingEnabled,
        .onDelta = request.onDelta,
        .scene = OpenAIRequestScene::assistant,
    };
    // The exception is kept and turned into a note after the try block, so a failed model call
    // ends as a normal result and does not reach the coordinator as an exception.
    std::exception_ptr failure;
    QString answer;
    try {
        auto awaited4 = MultimodalChatService::answer(context.tools.llm, context.temporaryRoot, answerRequest);
        answer = co_await std::move(awaited4);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The answer is stored with the same images as the user's message, and as model text,
        // hence false.
        storeAnswer(answer, notePaths, false);
        // The count takes in an answer only on this path. A failed, blocked or web-researched turn
        // leaves the session's figures as they were, so the same screenshot can be sent again.
        if (aggregateJoinedPeopleSession)
            store.absorbAggregateJoinedPeopleAnswer(aggregateJoinedPeopleSession->id,
                                                    notePaths.isEmpty() ? std::nullopt : std::optional<QString>(notePaths.first()),
                                                    answer);
        store.setLastCaptureMessage(QStringLiteral(L10N_MARK("AI 对话已更新。")));
        ORVANE_LOG(QStringLiteral("aiChat multimodal completed resultLength=%1").arg(answer.size()));
        co_return AssistantExecutionResult {.id = turn.id,
                                            .status = AssistantExecutionStatus::completed,
                                            .answerText = answer,
                                            .disposition = ResultDisposition::showOverlayOnly};
    }
    // The failure is told at two lengths: the note, which is also the result's answer text, asks
    // the user to try again, while the status line gives just the cause. The note is stored
    // without images and marked as composed by the program.
    const QString description = WebToolFailure::localizedDescription(failure);
    ORVANE_LOG(QStringLiteral("aiChat multimodal failed message=") + description);
    const QString noteText = L10n::fill(L10N_MARK("图片分析失败，请重试。\n{0}"), description);
    storeAnswer(noteText, {}, true);
    store.setLastCaptureMessage(L10n::fill(L10N_MARK("AI 请求失败：{0}"), description));
    // Returning a result with status failed, instead of an empty optional, keeps the explanation
    // with the turn: the coordinator finishes such a run, while an empty one is abandoned.
    co_return AssistantExecutionResult {.id = turn.id,
                                        .status = AssistantExecutionStatus::failed,
                                        .answerText = noteText,
                                        .disposition = ResultDisposition::showOverlayOnly,
                                        .composedByProgram = true};
}

} // namespace AssistantTurnExecution
