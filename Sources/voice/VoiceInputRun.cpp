/*
 * Takes one finished recording to its end: the speech becomes text, the text is translated or
 * polished, and the result is inserted for the user or handed to the assistant. Completion drives
 * this sequence and leaves early on cancellation or error; the success path then picks one
 * destination. The run refers to state owned by the flow, which may be destroyed while a coroutine
 * is suspended. The coroutines therefore hold a shared pointer to the run and a weak one to the
 * flow, and test the latter before using that state again. A newer input may also have taken over
 * the HUD, target or draft, so late steps check for that too.
 */
#include "voice/VoiceInputRun.h"

#include "voice/VoiceInputFlow.h"
#include "voice/VoiceRunSupport.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/client/LLMText.h"
#include "platform/Clock.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/SpeechTranscriptionError.h"
#include "store/AssistantStore.h"

using namespace VoiceRunSupport;

// Apart from the configuration, which is the run's own, these members are references into the
// flow. They dangle once the flow is gone, so none of them may be used after an await until the
// guard has been tested.
VoiceInputRun::VoiceInputRun(VoiceInputFlow& flow, AppConfiguration pinnedConfiguration)
    : configuration(std::move(pinnedConfiguration))
    , m_flow(flow)
    , m_services(flow.m_services)
    , m_store(flow.m_store)
    , m_recorder(flow.m_recorder)
    , m_inserter(flow.m_inserter)
    , m_hud(flow.m_hud)
    , m_clock(flow.m_clock)
{
}

void VoiceInputRun::log(const QString& line)
{
    m_flow.log(line);
}

QString VoiceInputRun::timestamp() const
{
    return m_flow.timestamp();
}

// Runs from the end of recording to the hand-over of the text. After each await the order of
// checks matters: first whether the flow still exists, then whether the run was cancelled, and
// only then whether the step failed.
QCoro::Task<> VoiceInputRun::complete()
{
    // This is the same object as this. Holding it in the coroutine frame keeps the run alive
    // across every suspension, even if other owners drop it.
    const std::shared_ptr<VoiceInputRun> run = shared_from_this();
    QPointer<VoiceInputFlow> guard(&m_flow);
    // Recording is over, so the cancel action installed when it began no longer applies. From here
    // a cancellation is seen through the run's token.
    m_flow.m_activeRecordingCancel = {};
    m_recorder.finishRecordingForTranscription();
    run->endOfRun = true;
    const VoiceCompletionFlow flow = run->flow;
    // A text for another application: its clipboard and focus are read while the speech is
    // transcribed, so the text goes out the moment it is ready.
    if ((flow == VoiceCompletionFlow::dictation || flow == VoiceCompletionFlow::translation) && !m_services.harness->isEnabled()
        && !m_services.chatPanel->hasCapturedComposerVoiceDestination())
        m_inserter.prepareInsertion();
    const QString processingText = flow == VoiceCompletionFlow::dictation ? QStringLiteral(L10N_MARK("转写中"))
        : flow == VoiceCompletionFlow::translation                        ? QStringLiteral(L10N_MARK("翻译中"))
                                                                          : QStringLiteral("Thinking");
    m_hud.setProcessing(processingText, false);
    run->transcriptionContext = m_store.takePreparedTranscriptionContext();
    run->target = m_inserter.targetApplicationSnapshot();
    // Looked up while the speech is transcribed, never waited for on the way.
    std::optional<QCoro::Task<std::optional<RunningApplication>>> front;
    // The lookup starts here and overlaps the transcription. Its result is collected only after
    // the transcript has arrived, so it costs extra time only if it is the slower of the two.
    if (!run->target)
        front.emplace(m_services.applications->frontmostAsync());

    std::function<void()> onSlow;
    std::function<void()> onResponse;
    // Other flows pass empty callbacks, so their processing text is not replaced by the
    // slow-network message or by the dictation wording.
    if (flow == VoiceCompletionFlow::dictation) {
        onSlow = [guard] {
            if (guard)
                guard->m_hud.updateStatus(QStringLiteral(L10N_MARK("当前网络有点慢，请稍候")));
        };
        onResponse = [guard] {
            if (guard)
                guard->m_hud.updateStatus(QStringLiteral(L10N_MARK("转写中")));
        };
    }
    // The exception is stored rather than handled in the catch block, so that cancellation can be
    // tested first. A transcription that throws because it was cancelled is then reported as
    // cancelled and not as an error.
    std::exception_ptr failure;
    try {
        run->result = co_await m_recorder.finishTranscription(run->transcriptionContext, true, onSlow, onResponse);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (run->token->isCancelled()) {
        endCancelled();
        co_return;
    }
    if (failure) {
        endWithTranscriptionError(failure);
        co_return;
    }
    if (front) {
        run->target = co_await std::move(*front);
        if (!guard)
            co_return;
        if (run->token->isCancelled()) {
            endCancelled();
            co_return;
        }
    }
    run->rawTranscript = run->result.transcript;
    // Saved before translation or polishing. The metric is marked again when the final text is
    // ready, and the completion log prints both figures side by side.
    run->recognitionMs = run->result.metric.timeToTextMs;

    // A translation is polished only after translate() succeeds; a false result stops here without
    // reaching finishSuccessfully. The other flows first put the raw transcript into the store, so
    // a usable draft exists before polishing starts.
    if (flow == VoiceCompletionFlow::translation) {
        const bool translated = co_await translate();
        if (!guard || !translated)
            co_return;
        co_await polish(QStringLiteral("translation"));
        if (!guard)
            co_return;
    } else {
        m_hud.updateStreamingPreview(run->rawTranscript);
        m_store.applyVoiceTranscript(run->rawTranscript, run->rawTranscript);
        log(QStringLiteral("voiceInput rawTranscriptApplied flow=") + toString(flow) + QStringLiteral(" at=") + timestamp()
            + QStringLiteral(" length=") + QString::number(LLMText::characterCount(run->rawTranscript)) + QStringLiteral(" asrMs=")
            + QString::number(run->recognitionMs));
        // Taken before the polish await, because the draft in the store can change while that is
        // suspended.
        run->draftAtTranscript = m_store.voiceTextForCompletion();
        const bool assistant = flow == VoiceCompletionFlow::assistantVoice || flow == VoiceCompletionFlow::assistantConversation;
        co_await polish(assistant ? std::optional<QString>(QStringLiteral("assistant_instruction")) : std::nullopt);
    }
    if (!guard)
        co_return;
    // Polishing suspends, so the token is tested once more. This is the last point in this method
    // where a cancelled run can be kept from delivering its text.
    if (run->token->isCancelled()) {
        endCancelled();
        co_return;
    }
    co_await finishSuccessfully();
}

// The branches are tried in order: regression harness, silent assistant shortcut, nothing to
// deliver, assistant, then insertion. An empty text with a screenshot passes the third test. For
// assistantVoice without the toggle flag it therefore goes on to the hand-off, which discards the
// picture because the prompt is blank.
QCoro::Task<> VoiceInputRun::finishSuccessfully()
{
    const std::shared_ptr<VoiceInputRun> run = shared_from_this();
    QPointer<VoiceInputFlow> guard(&m_flow);
    const VoiceCompletionFlow flow = run->flow;
    TranscriptionMetricSample& metric = run->result.metric;
    metric.markTranscriptReady(m_clock.now());
    m_hud.markFinalTextReady();
    log(QStringLiteral("voiceInput finalTextReady at=") + timestamp() + QStringLiteral(" length=")
        + QString::number(LLMText::characterCount(run->result.transcript)));
    m_store.recordTranscriptionMetric(metric);
    // This copy outlives the call that recorded it. For a translation, the insertion outcome later
    // adds its timing to the copy and records it again.
    run->recordedMetric = metric;
    log(QStringLiteral("voiceInput transcription completed flow=") + toString(flow) + QStringLiteral(" length=")
        + QString::number(LLMText::characterCount(run->result.transcript)) + QStringLiteral(" asrMs=") + QString::number(run->recognitionMs)
        + QStringLiteral(" totalTimeToTextMs=") + QString::number(metric.timeToTextMs) + QStringLiteral(" polishingEnabled=")
        + boolText(run->configuration.voiceTranscriptPolishingEnabled()) + QStringLiteral(" polishingAutoDecisionEnabled=")
        + boolText(run->configuration.voiceTranscriptPolishingAutoDecisionEnabled()));
    // Read from the store rather than from the transcription result, so it reflects what the draft
    // holds by now. Text made only of whitespace counts as empty below.
    const QString text = m_store.voiceTextForCompletion().trimmed();

    // With the harness enabled the text goes to it alone. Nothing is inserted and no assistant
    // turn begins, but the HUD, draft and destination are still reset for the next input.
    if (m_services.harness->isEnabled()) {
        m_services.harness->complete(QStringLiteral("success"), std::nullopt, text, run->rawTranscript, run->recordedMetric);
        m_hud.hide();
        m_store.stopVoiceRecognition();
        if (flow == VoiceCompletionFlow::assistantVoice)
            discardAssistantScreenshots(QStringLiteral("regressionCompleted"));
        m_store.resetDraft();
        m_flow.clearDestination();
        end();
        co_return;
    }
    // A silent press of the assistant shortcut acts as a panel toggle. Any screenshot is dropped
    // first, since no question will use it.
    if (flow == VoiceCompletionFlow::assistantVoice && text.isEmpty() && run->toggleAssistantPanelWhenNoSpeech) {
        m_hud.hide();
        m_store.stopVoiceRecognition();
        discardAssistantScreenshots(QStringLiteral("emptyCompletion"));
        m_store.resetDraft();
        m_store.setLastCaptureMessage(std::nullopt);
        log(QStringLiteral("assistantVoice emptyCompletion source=hotkey action=togglePanel"));
        m_services.chatPanel->toggleExpandedState(QStringLiteral("silentAssistantShortcut"));
        m_flow.clearDestination();
        end();
        co_return;
    }
    if (text.isEmpty() && !m_services.screenshots->currentInputScreenshotURL()) {
        m_hud.hide();
        m_store.stopVoiceRecognition();
        if (flow == VoiceCompletionFlow::assistantVoice)
            discardAssistantScreenshots(QStringLiteral("emptyCompletion"));
        m_flow.clearDestination();
        end();
        co_return;
    }
    // handOffToAssistant calls end() itself, so nothing more may follow here.
    if (flow == VoiceCompletionFlow::assistantVoice || flow == VoiceCompletionFlow::assistantConversation) {
        co_await handOffToAssistant(text);
        co_return;
    }

    m_store.stopVoiceRecognition();
    // This ID ties together the diary entry, the correction callbacks, the end of the observation
    // and the note captured below.
    const QUuid noteID = m_store.beginDictionaryDiary();
    if (text.isEmpty()) {
        // Only a screenshot: nothing to insert, and the HUD must not stay in processing.
        m_hud.hide();
    } else {
        const bool echo = flow == VoiceCompletionFlow::translation && run->translationEcho;
        // The live field, read again while the echo shows; none: no echo.
        ScreenOverlays::AnchorProvider anchor;
        if (echo)
            anchor = m_inserter.makeOverlayAnchorProvider().value_or(ScreenOverlays::AnchorProvider());
        const QUuid echoID = QUuid::createUuid();
        // The outcome callback can be copied and called more than once, for example with
        // dispatched and then confirmed. A shared flag lets every copy see that the echo is
        // already up, so it is shown once.
        auto echoShown = std::make_shared<bool>(false);
        const double insertionStart = m_clock.uptime();
        const std::optional<QDateTime> voiceEnd
            = run->recordedMetric ? std::optional<QDateTime>(run->recordedMetric->voiceEndedAt) : std::nullopt;
        log(QStringLiteral("voiceInput insertionRequested flow=") + toString(flow) + QStringLiteral(" at=") + timestamp());
        // Called when the paste has been sent, before the final outcome is known. Processing is
        // released first, so the user can begin another input without waiting for confirmation.
        // The HUD fades only if it still shows this run.
        auto onDispatched = [guard, run, flow, text] {
            if (!guard)
                return;
            // The paste is out: the next input may start.
            guard->releaseProcessing(run);
            if (guard->m_hud.isCurrentPresentation(run->presentationToken))
                guard->m_hud.fadeOutAfterDispatch();
            if (flow == VoiceCompletionFlow::dictation && !guard->m_services.harness->isEnabled())
                guard->m_services.sentContext->observeInsertion(text);
        };
        auto onOutcome = [guard, run, flow, echoID, echoShown, anchor, insertionStart, voiceEnd](
                             const TargetInsertionResult& result) {
            if (!guard)
                return;
            VoiceInputFlow& self = *guard;
            if (flow == VoiceCompletionFlow::translation) {
                // uptime() is taken as seconds here: a start of 12.50 and an end of 12.75 give
                // 0.25 * 1000 = 250 ms. The end-to-end figure instead uses wall-clock times from
                // the end of the voice, and is 0 when no metric was recorded.
                const qint64 insertionMs = nonNegative(qint64((self.m_clock.uptime() - insertionStart) * 1000.0));
                const qint64 endToEndMs = voiceEnd ? nonNegative(voiceEnd->msecsTo(self.m_clock.now())) : 0;
                const QString request = run->translationRequestID.value_or(QStringLiteral("nil"));
                self.log(QStringLiteral("voiceTranslation insertion request=") + request + QStringLiteral(" status=")
                    + result.diagnosticStatus() + QStringLiteral(" insertionMs=") + QString::number(insertionMs)
                    + QStringLiteral(" endToEndMs=") + QString::number(endToEndMs));
                if (run->recordedMetric) {
                    QList<TranscriptionStageMetric>& stages = run->recordedMetric->stages;
                    // Any earlier entry is removed before the new one is added. If dispatched is
                    // followed by confirmed, the metric ends with one target_insertion stage that
                    // holds the later status and times.
                    stages.removeIf([](const TranscriptionStageMetric& s) { return s.name == QStringLiteral("target_insertion"); });
                    stages.append(stage(QStringLiteral("target_insertion"), insertionMs,
                        QStringLiteral("status=") + result.diagnosticStatus() + QStringLiteral(" request=") + request
                            + QStringLiteral(" endToEndMs=") + QString::number(endToEndMs)));
                    self.m_store.recordTranscriptionMetric(*run->recordedMetric);
                }
            }
            switch (result.kind) {
            case TargetInsertionResult::Kind::dispatched:
            case TargetInsertionResult::Kind::confirmed:
                // The echo needs all of these: a translation, no echo shown yet, the echo setting,
                // its text, and an anchor. Without an anchor the insertion still counts but no
                // toast appears.
                if (flow == VoiceCompletionFlow::translation && !*echoShown && run->translationEcho
                    && run->translationEchoText && anchor) {
                    *echoShown = true;
                    self.m_services.overlays->showTranslationEchoToast(*run->translationEchoText, anchor, echoID);
                }
                break;
            case TargetInsertionResult::Kind::retained:
                if (*echoShown)
                    self.log(QStringLiteral("translation echo retained reason=nonFailureRetentionAfterDispatch id=")
                        + echoID.toString(QUuid::WithoutBraces).toUpper());
                break;
            case TargetInsertionResult::Kind::scheduled:
                break;
            // The remaining kinds count as failed delivery. The toast is addressed by this run's
            // echo ID, so an echo shown by another run is not the one named here.
            default:
                self.m_services.overlays->hideTranslationEchoToast(echoID, QStringLiteral("deliveryFailed"));
                break;
            }
        };
        run->inserting = true;
        const TargetInsertionResult result = co_await insert(text, noteID, onDispatched, onOutcome);
        if (!guard)
            co_return;
        run->inserting = false;
        // onDispatched may already have done this, but it is not called on every path. Text that
        // the chat panel takes without confirming, for example, reaches this line with processing
        // still held.
        m_flow.releaseProcessing(run);
        // Only the run's own HUD session ends here; a text that was not delivered says why on it.
        if (m_hud.isCurrentPresentation(run->presentationToken)) {
            // Confirmed text fades the HUD out. Undelivered text stays on it with the reason and a
            // copy action, unless the run was cancelled or no message exists. A dispatched result
            // is not hidden here because onDispatched has its own fade-out; hiding would cut that
            // short.
            if (result.kind == TargetInsertionResult::Kind::confirmed)
                m_hud.fadeOutAfterInsertion();
            else if (!isDelivered(result) && !run->token->isCancelled() && m_store.lastCaptureMessage())
                m_hud.showUndeliveredText(*m_store.lastCaptureMessage(), [guard, text] { return guard ? guard->copyUndelivered(text) : VoiceInputFlow::notCopied(); });
            else if (result.kind != TargetInsertionResult::Kind::dispatched)
                m_hud.hide();
        }
    }

    // The text was handed over: it is noted even when a later input has begun.
    const bool current = m_flow.isCurrent(*run);
    // The message is saved before captureDraft and put back after it, so the insertion's status
    // survives whatever the capture does to it.
    const std::optional<QString> status = m_store.lastCaptureMessage();
    AssistantStore::CaptureOptions options;
    // The note takes this run's own text and leaves the draft alone, since by now the draft may
    // belong to a later input.
    options.textOverride = text;
    options.preservingDraft = true;
    m_store.captureDraft(noteID, NoteRole::user, options);
    m_store.setLastCaptureMessage(status);
    // These are shared with whichever input is running. Clearing them for a run that is no longer
    // current would take the target away from its successor.
    if (current) {
        m_store.clearIntentRoutingState();
        m_flow.hideLabellingOverlays();
        m_inserter.clearTargetApp();
    }
    end();
}

// Delivers the text either to the chat panel's composer or through the flow's insertion wait, and
// reports through the same four handlers in both cases. The arguments are taken by value because
// the coroutine and its callbacks outlive the call.
QCoro::Task<TargetInsertionResult> VoiceInputRun::insert(QString text, QUuid noteID,
    std::function<void()> onDispatched, std::function<void(const TargetInsertionResult&)> onOutcome)
{
    const std::shared_ptr<VoiceInputRun> run = shared_from_this();
    QPointer<VoiceInputFlow> guard(&m_flow);
    const AssistantSpace space = m_store.selectedSpace();
    // Read now, along with the space, because a correction may be observed much later, when the
    // store could already hold the original of another transcription.
    const std::optional<QString> pendingOriginal = m_store.peekPendingOriginalTranscriptionText();
    auto onCorrection = [guard, space, pendingOriginal, noteID](const ExternalCorrectionObservation& observation) {
        if (!guard)
            return;
        ExternalCorrectionObservation corrected = observation;
        corrected.asrOriginalText = pendingOriginal;
        if (guard->m_services.learnExternalCorrection)
            guard->m_services.learnExternalCorrection(corrected, space, noteID);
    };
    auto onObservationFinished = [guard, noteID](const QString& reason) {
        if (guard)
            guard->m_store.finishDictionaryObservation(reason, noteID);
    };
    VoiceInsertionWait::Handlers handlers;
    // The run is held weakly, and once it is gone the text is treated as not on the HUD. The
    // generation is copied by value, so the comparison with the flow's current one works without
    // the run.
    handlers.status = [guard, text, weakRun = std::weak_ptr<VoiceInputRun>(run), generation = run->inputGeneration](
                          const TargetInsertionResult& result) {
        if (!guard)
            return;
        // While the run's HUD is up, a text not delivered says why there, not in a toast too.
        const std::shared_ptr<VoiceInputRun> current = weakRun.lock();
        const bool onHud = current && guard->m_hud.isCurrentPresentation(current->presentationToken);
        const QString message = guard->updateInsertionStatus(result, onHud, guard->m_inputGeneration == generation);
        guard->keepUndelivered(text, result, onHud, message);
    };
    handlers.outcome = std::move(onOutcome);
    handlers.dispatched = std::move(onDispatched);
    handlers.failed = [guard, noteID] {
        if (guard)
            guard->m_store.finishDictionaryObservation(QStringLiteral("insertionFailed"), noteID);
    };
    // Dictated into the chat panel's composer: typed there (or kept), never into another
    // application.
    if (const std::optional<TargetInsertionResult> typed = m_services.chatPanel->insertDictation(text)) {
        // The insertion wait takes no part on this path, so its handlers are called here by hand:
        // status, then outcome, then dispatched or failed.
        handlers.status(*typed);
        if (handlers.outcome)
            handlers.outcome(*typed);
        // Only confirmed text counts as dispatched. With any other result, failed() closes the
        // dictionary observation for this note, which would otherwise stay open.
        if (typed->kind == TargetInsertionResult::Kind::confirmed) {
            if (handlers.dispatched)
                handlers.dispatched();
        } else {
            handlers.failed();
        }
        co_return *typed;
    }
    const TargetInsertionResult result
        = co_await m_flow.m_insertionWait.deliver(text, onCorrection, onObservationFinished, std::move(handlers));
    co_return result;
}

// Both assistant flows free the flow for a new input before they submit, since the submit is
// awaited and may take a while. The panel shows the prompt as pending in the meantime.
QCoro::Task<> VoiceInputRun::handOffToAssistant(QString prompt)
{
    const std::shared_ptr<VoiceInputRun> run = shared_from_this();
    QPointer<VoiceInputFlow> guard(&m_flow);
    AssistantTurnSubmitter* assistant = m_services.assistant;
    run->endOfRun = false;
    m_flow.releaseProcessing(run);
    if (run->flow == VoiceCompletionFlow::assistantVoice) {
        m_flow.m_criticalSection.end(QStringLiteral("assistantVoiceDispatched"));
        m_services.chatPanel->clearCapturedComposerVoiceTarget();
        log(QStringLiteral("assistantVoice recording finished transcriptLength=") + QString::number(LLMText::characterCount(prompt)));
        m_flow.hideLabellingOverlays();
        m_services.chatPanel->showPendingInteraction(prompt, QStringLiteral(L10N_MARK("正在判断任务...")));
        m_hud.hide();
        m_store.stopVoiceRecognition();
        // The question is sent: the capture page's composer is not left holding it as a draft.
        m_store.setDraftText(QString());
        // Read before finalizing because it doubles as the fallback. If finalizing returns an
        // empty list while this URL names a.png, the turn is sent with just a.png.
        const std::optional<QUrl> url = m_services.screenshots->currentInputScreenshotURL();
        QList<QUrl> screenshots;
        if (url && !prompt.trimmed().isEmpty()) {
            screenshots = co_await m_services.screenshots->finalizeCurrentInputScreenshotURLs(1800);
            if (!guard)
                co_return;
            if (screenshots.isEmpty())
                screenshots = {*url};
        } else {
            // No picture yet (a session still starting, say), or a blank prompt that makes no
            // turn: nothing would own the key's screenshots.
            discardAssistantScreenshots(QStringLiteral("assistantHandOff"));
        }
        co_await assistant->submit(prompt, screenshots, QStringLiteral("assistant_voice_hotkey"));
    } else {
        m_flow.m_criticalSection.end(QStringLiteral("assistantConversationDispatched"));
        m_services.chatPanel->clearCapturedComposerVoiceTarget();
        m_hud.hide();
        m_store.stopVoiceRecognition();
        m_services.chatPanel->showPendingInteraction(prompt, QStringLiteral("Thinking"));
        log(QStringLiteral("assistantConversation voiceSubmit transcriptLength=") + QString::number(LLMText::characterCount(prompt)));
        // The panel conversation sends no screenshots. Its draft is reset only after the submit
        // and only if no later input has taken over, whereas the hotkey flow empties the draft
        // before submitting.
        co_await assistant->submit(prompt, {}, QStringLiteral("assistant_panel_voice"));
        if (!guard)
            co_return;
        if (m_flow.isCurrent(*run))
            m_store.resetDraft();
    }
    if (!guard)
        co_return;
    // A later input may have captured its own target during the submit, and that one must be left
    // in place.
    if (m_flow.isCurrent(*run))
        m_inserter.clearTargetApp();
    end();
}

// Both calls are needed: a capture may still be a pending session, or may already have produced
// pictures for this input.
void VoiceInputRun::discardAssistantScreenshots(const QString& reason)
{
    m_services.screenshots->discardPendingScreenshotSession(reason);
    m_services.screenshots->discardCurrentInputScreenshots(reason);
}

// Sorts the exception into four endings: no speech, cancelled, failed audio capture, and
// everything else. All of them finish the harness, stop voice recognition and drop an
// assistantVoice screenshot, then share the cleanup at the bottom.
void VoiceInputRun::endWithTranscriptionError(std::exception_ptr error)
{
    const std::shared_ptr<VoiceInputRun> run = shared_from_this();
    const VoiceCompletionFlow flow = run->flow;
    const bool assistantVoice = flow == VoiceCompletionFlow::assistantVoice;
    std::optional<SpeechInputError::Kind> kind;
    QString message;
    // Rethrowing is how the type is recovered from an exception_ptr. Anything but a
    // SpeechInputError leaves kind empty, and an empty optional equals none of the kinds below, so
    // it lands in the last branch.
    try {
        std::rethrow_exception(error);
    } catch (const SpeechInputError& failure) {
        kind = failure.kind();
        message = failure.errorDescription();
    } catch (...) {
    }
    VoiceInputRegressionHarness& harness = *m_services.harness;
    // Silence is not treated as a failure: the HUD closes and the last message is cleared. For the
    // assistant shortcut it can toggle the panel, just as an empty transcript does in
    // finishSuccessfully.
    if (kind == SpeechInputError::Kind::noSpeechDetected) {
        harness.complete(QStringLiteral("no_speech"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        m_hud.hide();
        m_store.stopVoiceRecognition();
        bool togglePanel = false;
        if (assistantVoice) {
            discardAssistantScreenshots(QStringLiteral("noSpeechDetected"));
            togglePanel = run->toggleAssistantPanelWhenNoSpeech;
        }
        m_store.setLastCaptureMessage(std::nullopt);
        log(QStringLiteral("voiceInput transcription skipped flow=") + toString(flow)
            + QStringLiteral(" reason=noSpeechDetected toggleAssistantPanel=") + boolText(togglePanel));
        if (togglePanel) {
            m_store.resetDraft();
            m_services.chatPanel->toggleExpandedState(QStringLiteral("silentAssistantShortcut"));
        }
    } else if (kind == SpeechInputError::Kind::cancelled) {
        harness.complete(QStringLiteral("cancelled"), QStringLiteral("cancelled"), std::nullopt, std::nullopt, std::nullopt);
        m_hud.hide();
        m_store.stopVoiceRecognition();
        if (assistantVoice)
            discardAssistantScreenshots(QStringLiteral("transcriptionCancelled"));
    } else if (kind == SpeechInputError::Kind::audioCaptureFailed) {
        harness.complete(QStringLiteral("capture_failed"), message, std::nullopt, std::nullopt, std::nullopt);
        m_store.stopVoiceRecognition();
        m_store.setLastCaptureMessage(message);
        if (assistantVoice)
            discardAssistantScreenshots(QStringLiteral("audioCaptureFailed"));
        m_hud.showRecordingFailure(message);
        log(QStringLiteral("voiceInput transcription failed flow=") + toString(flow)
            + QStringLiteral(" reason=audioCaptureFailed message=") + message);
    } else {
        // Two texts are made from the same error: the description goes to the harness and the log,
        // and the failure message goes to the HUD and the store.
        const QString description = errorText(error);
        harness.complete(QStringLiteral("failed"), description, std::nullopt, std::nullopt, std::nullopt);
        const QString failureText = speechTranscriptionFailureMessage(error);
        m_hud.showRecordingFailure(failureText);
        m_store.stopVoiceRecognition();
        m_store.setLastCaptureMessage(failureText);
        if (assistantVoice)
            discardAssistantScreenshots(QStringLiteral("transcriptionFailed"));
        log(QStringLiteral("voiceInput transcription failed flow=") + toString(flow) + QStringLiteral(" message=") + description);
    }
    m_flow.clearDestination();
    end();
}

// After its next await a cancelled run only reports; the cancel already reset what it shared.
void VoiceInputRun::endCancelled()
{
    const std::shared_ptr<VoiceInputRun> run = shared_from_this();
    // Several checks can notice the same cancellation. The flag makes the harness result and the
    // log line appear once per run.
    if (run->endedCancelled)
        return;
    run->endedCancelled = true;
    m_services.harness->complete(QStringLiteral("cancelled"), QStringLiteral("cancelled"), std::nullopt, std::nullopt,
                                 std::nullopt);
    log(QStringLiteral("voiceInput completion ended flow=") + toString(run->flow) + QStringLiteral(" reason=cancelled"));
}

// Records the usage of the transcription context once, however often it is called. endCancelled()
// does not come through here, so a run that ends there does not record it.
void VoiceInputRun::end()
{
    const std::shared_ptr<VoiceInputRun> run = shared_from_this();
    if (!run->contextRecorded) {
        run->contextRecorded = true;
        m_store.recordTranscriptionContextUsage(run->transcriptionContext);
    }
}
