/*
 * Carries out one prepared turn and leaves its two notes in the store. `performSubmit` picks the
 * path: images of this turn or of earlier ones go to `submitMultimodal`, a question about a
 * finished count is answered from the session, and the rest goes through the router. Both text
 * paths keep the same order: frame, context package, request assembly, last frame and package in
 * the store, user note, answer, assistant note. The user note is therefore stored before the
 * router starts, and the notes and the result share the turn's identifier.
 */
#include "assistant/turns/AssistantTurnExecution.h"

#include "assistant/turns/AggregateJoinedPeopleRules.h"
#include "assistant/conversation/AssistantChatPanel.h"
#include "assistant/turns/AssistantRequestRouter.h"
#include "assistant/turns/ModelRequestAssemblyBuilder.h"
#include "assistant/turns/TurnScreenshotPreparation.h"
#include "configuration/L10n.h"
#include "store/AssistantStore.h"

namespace AssistantTurnExecution {
namespace {

const QString conversationUpdated = QStringLiteral(L10N_MARK("AI 对话已更新。"));

// Stores the user note of a text turn and shows it in place of the transient prompt.
void storeUserNote(const AssistantTurnContext& context, AssistantStore& store, const AssistantTurnExecutionRequest& request,
                   const TaskFrame& frame, const std::optional<ModelRequestAssemblySnapshot>& assembly)
{
    // The first path fills the single-path field and the full list goes beside it. Without images
    // the single path is none rather than an empty string.
    const QStringList paths = TurnScreenshotPreparation::filePaths(request.capturedScreenshotURLs);
    const std::optional<AssistantNote> note = store.addNote({
        .text = request.turn.prompt,
        .role = NoteRole::user,
        .screenshotPath = paths.isEmpty() ? std::nullopt : std::optional<QString>(paths.first()),
        .screenshotPaths = paths,
        .assistantImageRouting = request.assistantImageRouting,
        .modelRequestAssembly = assembly,
        .space = frame.space,
        .conversationSessionID = request.turn.conversationSessionID,
        .needFrameID = frame.id,
    });
    // Without a stored note there is nothing to attach, and the panel keeps its transient prompt.
    // The caller is not told, so the turn goes on to its answer.
    if (!note)
        return;
    if (request.turn.conversationSessionID)
        store.attachNote(*note, *request.turn.conversationSessionID);
    // The panel is optional. The turn's identifier, not the note's, names the message to replace.
    if (context.panel)
        context.panel->showPersistedUserMessage(request.turn.id);
}

// Used for failed answers too, so a question is followed by its failure text in the conversation.
// If the note cannot be stored, the attach step is skipped and the turn still returns its result.
void storeAssistantNote(AssistantStore& store, const AssistantTurnExecutionRequest& request, const TaskFrame& frame,
                        const QString& text, bool composedByProgram)
{
    const std::optional<AssistantNote> note = store.addNote({
        .text = text,
        .role = NoteRole::assistant,
        .assistantImageRouting = request.assistantImageRouting,
        .space = frame.space,
        .conversationSessionID = request.turn.conversationSessionID,
        .needFrameID = frame.id,
        .composedByProgram = composedByProgram,
    });
    if (note && request.turn.conversationSessionID)
        store.attachNote(*note, *request.turn.conversationSessionID);
}

// No router or model call is made: `finalAnswer` was computed before this started. That is why the
// frame is filled in by hand with fixed values and why the answer is marked as composed by the
// program.
QCoro::Task<AssistantExecutionResult> answerFromCount(AssistantTurnContext context, AssistantStore& store,
                                                      AssistantTurnExecutionRequest request, ConversationSession session,
                                                      QString finalAnswer)
{
    const AIAssistantTurnRequest& turn = request.turn;
    const TaskFrame frame {
        .id = turn.id,
        .rawText = turn.prompt,
        .surfaceIntent = AssistantIntent::assistantChat,
        .trueGoal = QStringLiteral("基于当前长任务会话状态直接回答累计人数结果"),
        .object = turn.environment.frontmostAppName.value_or(QStringLiteral("当前任务")),
        .source = ContentSource::typed,
        .target = AnswerTarget::chat,
        .requiredContext = {RequiredContext::environment},
        .riskLevel = RiskLevel::low,
        .confidence = 0.97,
        .suggestedAction = QStringLiteral("answerInChatWithScreen"),
        .requiresConfirmation = false,
        .space = store.selectedSpace(),
        .createdAt = context.clock().now(),
    };
    // The snapshot is taken before this turn's user note is stored, so the package describes the
    // store as it was before the question.
    const ContextPackage package = context.assemble(turn.prompt, frame, turn.environment, store.snapshot(),
                                                    turn.previousConversationNotes);
    const QString route = QStringLiteral("assistant_session_short_circuit");
    auto awaited = ModelRequestAssemblyBuilder::buildIfLogging(turn, frame, package, route, std::nullopt, context);
    const auto assembly = co_await std::move(awaited);
    store.setLastNeedFrame(frame);
    store.setLastContextPackage(package);
    storeUserNote(context, store, request, frame, assembly);
    storeAssistantNote(store, request, frame, finalAnswer, true);
    // Closing comes after both notes are stored. The session closed is the one the count was read
    // from, while the notes are attached to the turn's own conversation session; the two are
    // passed separately.
    if (AggregateJoinedPeopleRules::shouldComplete(turn.prompt))
        store.completeConversationSession(session.id);
    store.setLastCaptureMessage(conversationUpdated);
    co_return AssistantExecutionResult {.id = turn.id,
                                        .status = AssistantExecutionStatus::completed,
                                        .answerText = finalAnswer,
                                        .disposition = ResultDisposition::showOverlayOnly,
                                        .composedByProgram = true};
}

QCoro::Task<AssistantExecutionResult> answerText(AssistantTurnContext context, AssistantStore& store,
                                                 AssistantTurnExecutionRequest request, AssistRoutingDecision routing)
{
    const AIAssistantTurnRequest& turn = request.turn;
    // A case-insensitive search within the text: "VoiceWake" gives voice, while "hotkey" or an
    // empty wake source gives typed.
    const ContentSource source = request.wakeSource.contains(QStringLiteral("voice"), Qt::CaseInsensitive)
        ? ContentSource::voice
        : ContentSource::typed;
    TaskFrame frame = context.assistFrame(turn.prompt, turn.environment, routing, source, AssistantSpace::global);
    // The router's result and both notes carry the turn's identifier.
    frame.id = turn.id;
    EnvironmentContext environment = turn.environment;
    // The turn's own environment is enough unless the frame asks for the clipboard. Then a fresh
    // capture replaces the whole environment, not just its clipboard part, and it must finish
    // before the package is assembled from it.
    if (frame.requiredContext.contains(RequiredContext::clipboard)) {
        const EnvironmentCaptureRequest captureRequest {.wakeSource = request.wakeSource,
                                                        .recentIntent = frame.surfaceIntent,
                                                        .includeClipboard = true,
                                                        .includeFocusedContext = true};
        auto awaited2 = context.captureEnvironment(captureRequest);
        environment = co_await std::move(awaited2);
    }
    const ContextPackage package = context.assemble(turn.prompt, frame, environment, store.snapshot(),
                                                    turn.previousConversationNotes);
    const QString route = QStringLiteral("assistant_text");
    auto awaited3 = ModelRequestAssemblyBuilder::buildIfLogging(turn, frame, package, route, std::nullopt, context);
    const auto assembly = co_await std::move(awaited3);
    // These and the user note are written before the router is awaited, so the store already shows
    // the question and its context while the answer is being worked out.
    store.setLastNeedFrame(frame);
    store.setLastContextPackage(package);
    storeUserNote(context, store, request, frame, assembly);

    // `historyTurns` stays unset, which makes the router build it from the package if it takes the
    // web step.
    const AssistantRouteRequest routeRequest {.needFrame = frame,
                                              .contextPackage = package,
                                              .assistantModel = turn.model,
                                              .streamingEnabled = request.streamingEnabled,
                                              .onDelta = request.onDelta};
    auto awaited4 = AssistantRequestRouter::route(context, store, routeRequest);
    const AssistantExecutionResult result = co_await std::move(awaited4);
    // The status is not checked: a refusal, a question for missing information or a failure is
    // stored like an answer, and only `composedByProgram` tells the program's text from the
    // model's.
    storeAssistantNote(store, request, frame, result.answerText, result.composedByProgram);
    store.setLastCaptureMessage(conversationUpdated);
    co_return result;
}

} // namespace

AssistRoutingDecision legacyRouting(const AIAssistantTurnRequest& turn)
{
    // A turn with one image sets the first flag and a turn without images clears it; the other two
    // flags are false either way.
    return AssistRoutingDecision(!turn.effectiveImageURLs().isEmpty(), false, false, 0, QStringLiteral("legacy"), {});
}

QCoro::Task<std::optional<AssistantExecutionResult>> performSubmit(AssistantTurnContext context, AssistantStore& store,
                                                                    AssistantTurnExecutionRequest request)
{
    // Points into `request`, so it must not be read after `request` is moved into one of the paths
    // below. The routing and the image list are held as values for the same reason.
    const AIAssistantTurnRequest& turn = request.turn;
    const AssistRoutingDecision routing = turn.assistRouting.value_or(legacyRouting(turn));
    const QList<QUrl> effective = turn.effectiveImageURLs();
    std::optional<QUrl> firstImage;
    if (!effective.isEmpty())
        firstImage = effective.first();
    // Resolved before the path is chosen, because the image path also takes the session. Only the
    // first image is passed, or none for a text turn.
    const std::optional<ConversationSession> session =
        AggregateJoinedPeopleRules::resolveSession(turn.prompt, firstImage, store, context.clock().now());

    // One earlier turn with an existing image is enough, so a plain text follow-up to an image
    // question also takes the image path.
    bool hasHistoryImages = false;
    for (const AssistantConversationTurn& previous : turn.previousConversationTurns())
        hasHistoryImages = hasHistoryImages || !previous.existingImagePaths().isEmpty();
    if (!effective.isEmpty() || hasHistoryImages) {
        // Screenshots already supplied are kept; the turn's images only fill an empty list. When
        // just earlier turns have images, the list stays empty.
        if (request.capturedScreenshotURLs.isEmpty())
            request.capturedScreenshotURLs = effective;
        auto awaited5 = submitMultimodal(context, store, std::move(request), session);
        co_return co_await std::move(awaited5);
    }

    // All conditions must hold: a routing that wants the screen, a search or a drafted reply goes
    // to the router even when a count is open.
    if (!routing.includeScreen() && !routing.needsSearch() && !routing.draftReply() && session
        && AggregateJoinedPeopleRules::asksForFinalCount(turn.prompt)) {
        // A session that yields no final answer falls through to the router instead of ending the
        // turn.
        if (const auto finalAnswer = AssistantStore::aggregateJoinedPeopleFinalAnswer(*session)) {
            auto awaited6 = answerFromCount(context, store, std::move(request), *session, *finalAnswer);
            co_return co_await std::move(awaited6);
        }
    }
    auto awaited7 = answerText(context, store, std::move(request), routing);
    co_return co_await std::move(awaited7);
}

} // namespace AssistantTurnExecution
