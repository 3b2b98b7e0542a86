/*
 * Carries one submission from raw prompt to finished run as a chain of awaited steps, where later
 * steps rely on what earlier ones settled. The captured environment, the session and its notes
 * feed the routing decision, and the routing decides which images stay. The images are then
 * expanded, deduplicated, checked and persisted, and the final list goes into the turn. The turn
 * is recorded in the store before the coordinator runs it, with the actual work handed over as a
 * closure. Exits before beginAssistantTurn leave no turn record behind.
 */
#include "assistant/turns/AIChatConversationService.h"

#include "assistant/reply/ReplyAgentServices.h"
#include "assistant/turns/AIConversationRunCoordinator.h"
#include "assistant/conversation/AssistantChatPanel.h"
#include "assistant/turns/AssistantTurnExecution.h"
#include "assistant/turns/TurnScreenshotPreparation.h"
#include "assistant/tools/WebToolError.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "model/json/StandardizedPath.h"
#include "screen/ScreenCaptureError.h"
#include "screen/images/MultimodalImagePreprocessor.h"
#include "store/AssistantStore.h"

#include <QSet>

namespace AIChatConversationService {
namespace {

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// For failures that happen before beginAssistantTurn: there is no turn whose phase could be set to
// failed, so the message goes to the panel and the store's status line directly. Without a panel
// the status line alone carries it.
void failBeforeRun(const AssistantTurnContext& context, AssistantStore& store, const QString& prompt, const QString& message)
{
    if (context.panel)
        context.panel->showPendingInteractionError(store, prompt, message);
    store.setLastCaptureMessage(message);
}

} // namespace

// The order of the tests is the priority: manual images win over any wake source, and the voice
// sources win over the presence of images. Wake sources match by containment, so
// "assistant_panel_voice" gives panelVoice. "forced_ai_chat" matches neither voice test and gives
// automaticScreen with images, typed without.
AIAssistantTurnOrigin turnOrigin(const QString& wakeSource, bool hasImages, bool hasManualImages)
{
    if (hasManualImages)
        return AIAssistantTurnOrigin::manualImage;
    if (wakeSource.contains(QStringLiteral("assistant_voice_hotkey"), Qt::CaseInsensitive))
        return AIAssistantTurnOrigin::assistantHotKey;
    if (wakeSource.contains(QStringLiteral("panel_voice"), Qt::CaseInsensitive))
        return AIAssistantTurnOrigin::panelVoice;
    return hasImages ? AIAssistantTurnOrigin::automaticScreen : AIAssistantTurnOrigin::typed;
}

QCoro::Task<std::optional<AssistantExecutionResult>> submit(AssistantTurnContext context, AssistantStore& store,
                                                             AssistantSubmission submission)
{
    // One cloud configuration for the whole turn; the run inherits it through the context.
    if (!context.isPinned())
        context = context.pinned();
    // The trimmed text is used from here on. A prompt of nothing but whitespace ends the turn
    // here, before a capture is made or a session is started, and without an error message.
    const QString prompt = submission.prompt.trimmed();
    if (prompt.isEmpty())
        co_return std::nullopt;
    // One id ties the turn together: it is the trace in the log lines, is passed to the screenshot
    // preparation and the image persistence, and becomes the turn's id, under which the
    // coordinator keeps the run.
    const QUuid id = QUuid::createUuid();

    // The list takes precedence; the single screenshot counts only when the list is empty. With
    // two attachments and a screenshotURL, requested holds the two attachments.
    QList<QUrl> requested = submission.screenshotURLs;
    if (requested.isEmpty() && submission.screenshotURL)
        requested.append(*submission.screenshotURL);

    // Arguments of awaited calls are named first: GCC 12 mishandles temporaries made inside
    // a co_await operand.
    EnvironmentCaptureRequest captureRequest {.wakeSource = submission.wakeSource,
                                              .application = submission.targetApplication,
                                              .recentIntent = AssistantIntent::assistantChat,
                                              .includeClipboard = false,
                                              .includeFocusedContext = true};
    if (!requested.isEmpty())
        captureRequest.screenshotPath = requested.first().toLocalFile();
    auto awaited = context.captureEnvironment(captureRequest);
    EnvironmentContext environment = co_await std::move(awaited);

    // The application's name is preferred for the session and the bundle identifier stands in when
    // there is none.
    const ConversationSession session = store.startOrContinueAssistantChatSession(
        prompt, environment.frontmostAppName ? environment.frontmostAppName : environment.bundleIdentifier, {});
    // Read before the run stores this turn's user message, so the notes passed on as
    // previousConversationNotes do not contain it.
    const QList<AssistantNote> notes = store.assistantConversationNotesSnapshot(session.id, 10);

    QList<QUrl> automatic = submission.automaticScreenshotURLs;
    if (submission.capturedScreenshotURL)
        automatic.append(*submission.capturedScreenshotURL);
    auto awaited2 = context.decideRouting(prompt, environment, notes);
    const AssistRoutingDecision routing = co_await std::move(awaited2);

    // The routing wants no screen content, so automatic screenshots have to leave both the store's
    // pending input and this turn's image list. When the routing includes the screen, both stay as
    // they are.
    if (!automatic.isEmpty() && !routing.includeScreen()) {
        // Images are compared by standardized path instead of by URL, so two spellings of the same
        // file count as one.
        QSet<QString> automaticPaths;
        for (const QUrl& url : automatic)
            automaticPaths.insert(standardizedPath(url));
        QList<QUrl> current = store.currentInputScreenshotURLs();
        if (const auto single = store.currentInputScreenshotURL())
            current.append(*single);
        // A single pending image that is not automatic keeps the whole pending input: with a.png
        // automatic and m.png added by hand, the result is false and nothing is discarded. An
        // empty list gives true, so the discard is then called with nothing listed.
        const bool allAutomatic = std::all_of(current.cbegin(), current.cend(), [&](const QUrl& url) {
            return automaticPaths.contains(standardizedPath(url));
        });
        if (allAutomatic)
            store.discardCurrentInputScreenshots(QStringLiteral("assistRoutingTextOnly"));
        // This must come before the kept set is built, since whatever selectedImages leaves in
        // requested is exempt from the deletion below.
        requested = routing.selectedImages(requested, automatic);
        // The hot key's screenshots were handed over already, so the session no longer
        // holds them: the ones the turn does not send are deleted here (only files in the
        // screenshot folder are ever removed).
        QSet<QString> kept;
        for (const QUrl& url : requested)
            kept.insert(standardizedPath(url));
        QList<QUrl> dropped;
        for (const QUrl& url : automatic)
            if (!kept.contains(standardizedPath(url)))
                dropped.append(url);
        store.removeTemporaryScreenshots(dropped);
    }

    // Typed in our panel, the draft is for the application the user was in: it comes to
    // the front for the screenshot and the paste, as the user would bring it back.
    if (routing.draftReply() && submission.targetApplication && context.reply && context.reply->bringToFront) {
        auto bringing = context.reply->bringToFront(*submission.targetApplication);
        const bool inFront = co_await std::move(bringing);
        ORVANE_LOG(QStringLiteral("assistant replyTarget broughtToFront=%1 pid=%2 trace=")
                       .arg(inFront ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(submission.targetApplication->processIdentifier)
                   + uuidText(id));
        // Its focus read again now that it has the keyboard (the window title the paste is
        // checked against).
        if (inFront) {
            // The same request is used again, so the two readings differ only by what is in front
            // now. If the application could not be brought forward, the turn goes on with the
            // first environment.
            auto refreshing = context.captureEnvironment(captureRequest);
            environment = co_await std::move(refreshing);
        }
    }
    if (routing.draftReply() && requested.isEmpty() && context.panel)
        context.panel->updatePendingInteractionStatus(QStringLiteral(L10N_MARK("正在获取当前会话截图...")));

    // This is the one awaited step whose exception is caught here; an exception from another await
    // in submit travels on to the caller. A reply needs its screenshot, so a failure ends the turn
    // instead of continuing without an image.
    std::exception_ptr replyFailure;
    try {
        auto awaited3 = TurnScreenshotPreparation::prepareReplyScreenshotURLs(context, routing, requested, environment, id);
        requested = co_await std::move(awaited3);
    } catch (...) {
        replyFailure = std::current_exception();
    }
    if (replyFailure) {
        ORVANE_LOG(QStringLiteral("assistant replyScreenshot failed trace=") + uuidText(id) + QStringLiteral(" error=")
                   + ScreenCaptureError::describe(replyFailure));
        failBeforeRun(context, store, prompt,
                      L10n::fill(L10N_MARK("回复模式需要当前截图，但截图失败：{0}\n请重试，或手动添加当前截图。"),
                                 ScreenCaptureError::sentence(replyFailure)));
        co_return std::nullopt;
    }
    // The preparation may have changed the list, so the path is set again from its current first
    // image, or cleared when the list is empty. The burst expansion below receives this updated
    // environment.
    environment.screenshotPath = requested.isEmpty() ? std::nullopt : std::optional<QString>(requested.first().toLocalFile());

    auto awaited4 = TurnScreenshotPreparation::expandLiveScreenshotBurstIfNeeded(
        context, requested, submission.capturedScreenshotURL, environment);
    const QList<QUrl> expanded = co_await std::move(awaited4);
    // Duplicates go before the readability check and the persistence, so neither has to handle the
    // same picture repeatedly.
    auto awaited5 = TurnScreenshotPreparation::deduplicatedScreenshotURLs(expanded);
    const QList<QUrl> deduplicated = co_await std::move(awaited5);
    // One unreadable image rejects the whole turn; the readable ones are not sent on their own,
    // because the answer would then rest on fewer images than the user attached.
    const QList<QUrl> unreadable = TurnScreenshotPreparation::unreadableImageURLs(deduplicated);
    if (!unreadable.isEmpty()) {
        ORVANE_LOG(QStringLiteral("assistantTurn rejected reason=unreadable_images count=%1").arg(unreadable.size()));
        failBeforeRun(context, store, prompt, QStringLiteral(L10N_MARK("图片附件已失效，请重新添加后再发送。")));
        co_return std::nullopt;
    }

    auto awaited6 = MultimodalImagePreprocessor::persistForAssistantConversation(
        deduplicated, id, context.screenshotFolder, context.temporaryRoot, MultimodalImagePreprocessor::defaultMaximumDimension,
        MultimodalImagePreprocessor::defaultJPEGQuality);
    const MultimodalImagePersistenceBatch persisted = co_await std::move(awaited6);
    // Maps the standardized path of a source image to the path of its persisted file. The lookups
    // below must therefore standardize their keys in the same way.
    const QMap<QString, QString> replacements = persisted.replacements();
    // The kept images, not every one given: a file whose content repeats an earlier one was
    // never persisted, so mapping it would send the same picture twice.
    QList<QUrl> mapped;
    // An image without an entry in the map keeps its own path. If the map holds /a/1.png to
    // /b/1.jpg, then /a/1.png becomes /b/1.jpg while /a/2.png passes through unchanged.
    for (const QUrl& url : deduplicated) {
        const QString path = standardizedPath(url);
        mapped.append(QUrl::fromLocalFile(replacements.value(path, url.toLocalFile())));
    }
    // Deduplicated a second time because the mapping changed the paths: two sources that share one
    // replacement would otherwise be sent as two images.
    auto awaited7 = TurnScreenshotPreparation::deduplicatedScreenshotURLs(mapped);
    const QList<QUrl> finalImages = co_await std::move(awaited7);
    store.replaceAssistantConversationImagePaths(session.id, replacements);
    if (!persisted.images.isEmpty()) {
        ORVANE_LOG(([&] {
            // Persisted size relative to source size: 4,000,000 bytes stored as 1,000,000 logs
            // 0.250. A source size of zero gives 1.0 and avoids the division.
            const double ratio = persisted.sourceByteCount() > 0
                ? double(persisted.persistedByteCount()) / double(persisted.sourceByteCount())
                : 1.0;
            return QStringLiteral("aiChat imagePersistence completed images=%1 created=%2 reused=%3 fallback=%4 sourceBytes=%5 persistedBytes=%6 ratio=")
                       .arg(persisted.images.size())
                       .arg(persisted.createdCount())
                       .arg(persisted.reusedCount())
                       .arg(persisted.fallbackCount())
                       .arg(persisted.sourceByteCount())
                       .arg(persisted.persistedByteCount())
                + QString::asprintf("%.3f", ratio)
                + QStringLiteral(" elapsedMs=%1 session=").arg(persisted.elapsedMilliseconds) + uuidText(session.id);
        }()));
    }

    // Images count as manual only when they came in the list and nothing was captured
    // automatically. Two attachments plus one automatic screenshot give false, and the origin then
    // depends on the wake source. A lone screenshotURL does not count as manual either.
    const bool hasManualImages = !submission.screenshotURLs.isEmpty() && automatic.isEmpty();
    // Built after all image work, so imageURLs holds the final paths and startedAt excludes the
    // time spent on capture, routing and persistence.
    AIAssistantTurnRequest turn {
        .id = id,
        .prompt = prompt,
        .origin = turnOrigin(submission.wakeSource, !finalImages.isEmpty(), hasManualImages),
        .imageURLs = finalImages,
        .model = context.configuration().openAIModel(OpenAIRequestScene::assistant),
        .environment = environment,
        .conversationSessionID = session.id,
        .previousConversationNotes = notes,
        .startedAt = context.clock().now(),
        .assistRouting = routing,
    };
    // The record has to exist before execute is called, because execute moves this id to the
    // running phase before it starts the operation.
    store.beginAssistantTurn(turn);
    const bool streamingEnabled = context.configuration().assistantStreamingEnabled();

    // shouldCapturePendingDraft follows the presence of screenshotURL alone, even when the list
    // has taken its place as the source of images. It decides whether the user message comes from
    // the store's pending draft or is added as a new note.
    AssistantTurnExecutionRequest execution {
        .turn = turn,
        .capturedScreenshotURLs = finalImages,
        .assistantImageRouting = submission.assistantImageRouting,
        .wakeSource = submission.wakeSource,
        .shouldCapturePendingDraft = submission.screenshotURL.has_value(),
        .streamingEnabled = streamingEnabled,
    };
    AssistantStore* storePointer = &store;
    // The context and the request are copied into the closure, so they do not depend on this
    // coroutine's frame. The store is held by plain pointer and must outlive the run. The delta
    // handler is put into a fresh copy of the request on each call, which leaves the captured one
    // unchanged.
    auto operation = [context, storePointer, execution](LLMDeltaHandler onDelta) {
        AssistantTurnExecutionRequest request = execution;
        request.onDelta = std::move(onDelta);
        return AssistantTurnExecution::performSubmit(context, *storePointer, std::move(request));
    };
    auto awaited8 = context.coordinator->execute(turn, store, streamingEnabled, context.configuration(), operation);
    co_return co_await std::move(awaited8);
}

} // namespace AIChatConversationService
