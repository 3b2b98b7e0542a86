// The completion of one voice input: transcription, polishing or translation or the
// assistant hand-off, insertion and the note, and the failure endings.

#include "app/VoiceInputFlow.h"
#include "app/VoiceInputRun.h"
#include "configuration/L10nFill.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/LLMText.h"
#include "llm/LLMTransportError.h"
#include "llm/PolishingDecision.h"
#include "llm/TranslationPreferences.h"
#include "llm/VoiceTranscriptPolishing.h"
#include "llm/VoiceTranscriptPolishingGateMode.h"
#include "llm/VoiceTranslation.h"
#include "llm/VoiceTranslationError.h"
#include "platform/Clock.h"
#include "speech/SpeechInputError.h"
#include "speech/SpeechTranscriptionError.h"
#include "store/AssistantStore.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <cmath>

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Writes a missing number as "nil", which keeps it distinct from a measured 0.
QString optionalNumber(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("nil");
}

// Compares after NFC normalization, so an é stored as one code point equals an e followed by a
// combining accent. polish uses it to tell a real change from a mere re-encoding, and to see
// whether the draft still holds what the run put there.
bool sameText(const QString& a, const QString& b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Durations are differences between separate readings, so a later milestone can come out smaller:
// first data at 120 ms after a response start at 150 ms gives -30, which is recorded as 0.
qint64 nonNegative(qint64 value)
{
    return std::max<qint64>(0, value);
}

// A finished task, for handlers that must return one although their work is done synchronously.
QCoro::Task<> completed()
{
    co_return;
}

// Rethrowing is how the type and text behind an exception_ptr are reached. A std::exception gives
// its what() as UTF-8, anything else the fixed text at the end. The pointer must not be null,
// since std::rethrow_exception has no defined behaviour for that.
QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral(L10N_MARK("未知错误"));
}

// A domain and a code for every error, as the failure stage records them.
std::pair<QString, int> errorDomainAndCode(const std::exception_ptr& error)
{
    // A transport error keeps its own code and a translation error gives its kind as a number; any
    // other type falls through to the generic domain with code 1.
    try {
        std::rethrow_exception(error);
    } catch (const LLMTransportError& failure) {
        return {QStringLiteral("NSURLErrorDomain"), failure.code()};
    } catch (const VoiceTranslationError& failure) {
        return {QStringLiteral("Orvane.VoiceTranslationError"), int(failure.kind())};
    } catch (...) {
    }
    return {QStringLiteral("Orvane.Error"), 1};
}

// Only letters, marks and digits stay unescaped.
QString percentEncodedAlphanumerics(const QString& text)
{
    QString encoded;
    // Walks whole code points instead of UTF-16 units, so a letter outside the basic plane is
    // judged once and not as two surrogate halves.
    for (const char32_t codePoint : text.toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        const QChar::Category category = QChar::category(codePoint);
        const bool keep = QChar::isLetterOrNumber(codePoint) || category == QChar::Mark_NonSpacing
            || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        if (keep) {
            encoded += character;
            continue;
        }
        // Each UTF-8 byte of a refused character becomes a percent sign and two upper-case hex
        // digits: "a b" gives "a%20b", and a full-width comma, three bytes long, gives
        // "%EF%BC%8C".
        for (const char byte : character.toUtf8())
            encoded += QStringLiteral("%%1").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    return encoded;
}

// Builds one line of space-separated key=value pairs for the log and the stage detail. An
// unredacted target is percent-encoded, so a space or equals sign in a window title cannot look
// like the start of another pair. Both calls in polish ask for redaction, which puts the word
// "redacted" in its place.
QString sentContextSummary(const VoicePolishingContext& context, bool redactTarget)
{
    const QString target = redactTarget
        ? QStringLiteral("redacted")
        : percentEncodedAlphanumerics(context.conversationTarget.value_or(QStringLiteral("未识别到窗口或会话名称")));
    QString summary;
    summary.reserve(164);
    summary += QStringLiteral("sentContextStatus=") + context.historyStatus;
    summary += QStringLiteral(" sentContextTarget=") + target;
    summary += QStringLiteral(" sentContextCount=") + QString::number(context.ownMessages.size());
    // Joined without a separator so that just the message text is counted: "ab" and "cde" give
    // sentContextCount=2 and sentContextChars=5.
    summary += QStringLiteral(" sentContextChars=") + QString::number(LLMText::characterCount(context.ownMessages.join(QString())));
    summary += QStringLiteral(" hotwordCount=") + QString::number(context.terms.size());
    summary += QStringLiteral(" sentContextScope=") + context.historyScope;
    summary += QStringLiteral(" sentContextScopeDigest=") + context.historyScopeDigest.value_or(QStringLiteral("none"));
    summary += QStringLiteral(" sentContextWindow=") + context.historyWindowIdentifier.value_or(QStringLiteral("none"));
    return summary;
}

TranscriptionStageMetric stage(const QString& name, qint64 durationMs, std::optional<QString> detail = std::nullopt)
{
    TranscriptionStageMetric metric;
    metric.name = name;
    metric.durationMs = durationMs;
    metric.detail = std::move(detail);
    return metric;
}

// A dispatched paste counts as delivered before its text is confirmed; a scheduled or retained one
// does not.
bool isDelivered(const TargetInsertionResult& result)
{
    return result.kind == TargetInsertionResult::Kind::dispatched || result.kind == TargetInsertionResult::Kind::confirmed;
}

} // namespace

// The wait for one insertion's outcome, shared by the inserter's callbacks and the
// watchdog that bounds it.
struct VoiceInputFlow::Insertion {
    // True until settle runs. It lets the promise be finished once although outcomes can arrive
    // several times.
    bool waiting = true;
    // Set by the watchdog before it settles, so that handle takes whatever comes later as a late
    // report and not as the run's result.
    bool timedOut = false;
    // True just while the watchdog's own cancelPendingInsertion call runs; handle uses it to
    // recognise the retention which that call brings about.
    bool cancellingAfterTimeout = false;
    QPromise<TargetInsertionResult> promise;
};

// Takes one voice input from the end of its recording to its last bookkeeping. The Run is shared
// with callbacks, and guard is tested after the await because this object may be destroyed while
// the coroutine is suspended. If it still exists, the tail frees the processing slot, ends the
// critical section if the run still owes that, and lowers the counter before completionFinished is
// emitted.
QCoro::Task<> VoiceInputFlow::finishVoiceInput(VoiceCompletionFlow flow, bool toggleAssistantPanelWhenNoSpeech,
                                               std::optional<ZenuConfigurationContext::Pinned> pinned)
{
    QPointer<VoiceInputFlow> guard(this);
    // The run's one configuration: the caller's pin, else the recording's own.
    const ZenuConfigurationContext::Pinned pin = pinned ? *pinned : m_recorder.recordingConfiguration();
    auto run = std::make_shared<Run>(m_configuration.withContext(m_configuration.context().pinnedTo(pin)));
    run->flow = flow;
    run->toggleAssistantPanelWhenNoSpeech = toggleAssistantPanelWhenNoSpeech;
    // The generation and the HUD token are noted before the first suspension. isCurrent and the
    // HUD endings compare them later to learn whether another input has taken over.
    run->inputGeneration = m_inputGeneration;
    run->presentationToken = m_hud.presentationToken();
    // cancelProcessingRun finds the run through this slot, so it is filled before anything can
    // suspend.
    m_processingRun = run;
    ++m_runningCompletions;
    try {
        co_await runCompletion(run);
    } catch (const std::exception& error) {
        if (guard)
            log(QStringLiteral("voiceInput completion failed message=") + QString::fromUtf8(error.what()));
    }
    if (!guard)
        co_return;
    releaseProcessing(run);
    // endOfRun means that this run still has to end the critical section. runCompletion sets it,
    // and handOffToAssistant clears it when it takes over that duty, so the section is not ended
    // twice.
    if (run->endOfRun) {
        run->endOfRun = false;
        m_criticalSection.end(QStringLiteral("voiceCompletion"));
    }
    --m_runningCompletions;
    showPendingStoreFailure();
    emit completionFinished();
}

// Compares before clearing: a run that gave up its slot at dispatch comes here again at its end,
// when the slot may already hold a newer run.
void VoiceInputFlow::releaseProcessing(const std::shared_ptr<Run>& run)
{
    if (m_processingRun == run)
        m_processingRun.reset();
}

// A run stops being current when the flow's generation moves on from the one it started with, or
// when its token is cancelled. The last steps of a run test this before they clear state that a
// later input may be using.
bool VoiceInputFlow::isCurrent(const Run& run) const
{
    return run.inputGeneration == m_inputGeneration && !run.token->isCancelled();
}

// Cancels the run in the processing slot; one that already left the slot at dispatch or hand-off
// is not reached. Shared state is reset here at once, while the suspended coroutine meets its
// cancelled token after its await and ends by itself. A run cancelled during insertion still goes
// on in finishSuccessfulRun to write its note.
void VoiceInputFlow::cancelProcessingRun()
{
    const std::shared_ptr<Run> run = m_processingRun;
    if (!run)
        return;
    // Emptied before the token is cancelled, so whatever reacts to the cancellation already sees
    // the slot free.
    releaseProcessing(run);
    log(QStringLiteral("voiceInput completion cancelled flow=") + toString(run->flow) + QStringLiteral(" inserting=")
        + boolText(run->inserting));
    // Every request of the run closes; a transcription still running is thrown away.
    run->token->cancel();
    // An insertion under way means that the run's transcription is over, so the recorder is left
    // alone in that case.
    if (run->inserting)
        m_inserter.cancelPendingInsertion();
    else if (m_recorder.isTranscribing())
        m_recorder.stop();
    hideLabellingOverlays();
    m_store.stopVoiceRecognition();
    m_store.resetDraft();
    m_services.chatPanel->clearCapturedComposerVoiceTarget();
    m_inserter.clearTargetApp();
    if (run->flow == VoiceCompletionFlow::assistantVoice)
        m_services.screenshots->discardCurrentInputScreenshots(QStringLiteral("completionCancelled"));
}

// After its next await a cancelled run only reports; the cancel already reset what it shared.
void VoiceInputFlow::endCancelledRun(const std::shared_ptr<Run>& run)
{
    // Keeps the harness to one report per run. A run that ends here does not pass through endRun,
    // so its context usage is not recorded.
    if (run->endedCancelled)
        return;
    run->endedCancelled = true;
    m_services.harness->complete(QStringLiteral("cancelled"), QStringLiteral("cancelled"), std::nullopt, std::nullopt,
                                 std::nullopt);
    log(QStringLiteral("voiceInput completion ended flow=") + toString(run->flow) + QStringLiteral(" reason=cancelled"));
}

// Records the context the transcription was given, once per run, however many endings call this.
void VoiceInputFlow::endRun(const std::shared_ptr<Run>& run)
{
    if (!run->contextRecorded) {
        run->contextRecorded = true;
        m_store.recordTranscriptionContextUsage(run->transcriptionContext);
    }
}

// Takes the run through transcription and then one of two paths. A translation replaces the text
// and goes to polish with a preset skip reason; the other flows put the raw transcript in the
// draft first and let polish improve it. After an await, guard is tested before the token, because
// handling a cancelled token already uses members.
QCoro::Task<> VoiceInputFlow::runCompletion(std::shared_ptr<Run> run)
{
    QPointer<VoiceInputFlow> guard(this);
    // The recording ends here; from now on the input is cancelled through the run's token.
    m_activeRecordingCancel = {};
    m_recorder.finishRecordingForTranscription();
    run->endOfRun = true;
    const VoiceCompletionFlow flow = run->flow;
    const QString processingText = flow == VoiceCompletionFlow::dictation ? QStringLiteral(L10N_MARK("转写中"))
        : flow == VoiceCompletionFlow::translation                        ? QStringLiteral(L10N_MARK("翻译中"))
                                                                          : QStringLiteral("Thinking");
    m_hud.setProcessing(processingText, false);
    // Fetched before the first await, while the prepared context still belongs to this input.
    run->transcriptionContext = m_store.takePreparedTranscriptionContext();
    run->target = m_inserter.targetApplicationSnapshot();
    // Without a remembered target the frontmost application stands in; polish passes its name and
    // bundle identifier to the polishing decision.
    if (!run->target)
        run->target = m_services.applications->frontmost();

    // Filled for dictation alone. onSlow replaces the status text and onResponse puts the
    // transcribing text back; the other flows keep their text during transcription.
    std::function<void()> onSlow;
    std::function<void()> onResponse;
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
    // C++ does not allow co_await inside a catch block, so the error is kept and dealt with
    // further down. Cancellation is tested before it: an error provoked by the cancel itself must
    // not be shown as a failed transcription.
    std::exception_ptr failure;
    try {
        run->result = co_await m_recorder.finishTranscription(run->transcriptionContext, true, onSlow, onResponse);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (run->token->isCancelled()) {
        endCancelledRun(run);
        co_return;
    }
    if (failure) {
        endTranscriptionWithError(run, failure);
        co_return;
    }
    // rawTranscript keeps the spoken words to the end of the run, while result.transcript is
    // overwritten by a translation or a polished text.
    run->rawTranscript = run->result.transcript;
    run->recognitionMs = run->result.metric.timeToTextMs;

    if (flow == VoiceCompletionFlow::translation) {
        const bool translated = co_await translate(run);
        if (!guard || !translated)
            co_return;
        // The preset reason rules out a polishing request. polish is called all the same, because
        // it records the skipped stage and writes the translated text to the draft.
        co_await polish(run, QStringLiteral("translation"));
        if (!guard)
            co_return;
    } else {
        m_hud.updateStreamingPreview(run->rawTranscript);
        m_store.applyVoiceTranscript(run->rawTranscript, run->rawTranscript);
        log(QStringLiteral("voiceInput rawTranscriptApplied flow=") + toString(flow) + QStringLiteral(" at=") + timestamp()
            + QStringLiteral(" length=") + QString::number(LLMText::characterCount(run->rawTranscript)) + QStringLiteral(" asrMs=")
            + QString::number(run->recognitionMs));
        // Read back from the store after the raw text was applied, so it is the draft just as the
        // store holds it. polish compares the draft with it later and, if the user has typed in
        // between, does not write over the edit.
        run->draftAtTranscript = m_store.voiceTextForCompletion();
        // Words meant for the assistant are handed over as spoken, so both assistant flows skip
        // polishing.
        const bool assistant = flow == VoiceCompletionFlow::assistantVoice || flow == VoiceCompletionFlow::assistantConversation;
        co_await polish(run, assistant ? std::optional<QString>(QStringLiteral("assistant_instruction")) : std::nullopt);
    }
    if (!guard)
        co_return;
    if (run->token->isCancelled()) {
        endCancelledRun(run);
        co_return;
    }
    co_await finishSuccessfulRun(run);
}

// MARK: translation

QCoro::Task<bool> VoiceInputFlow::translate(std::shared_ptr<Run> run)
{
    // Returning false tells runCompletion to stop: the run was cancelled or failed and has been
    // ended here, or this object is gone. True means that result.transcript holds the translation.
    QPointer<VoiceInputFlow> guard(this);
    m_hud.setProcessing(QStringLiteral(L10N_MARK("翻译中")), false);
    m_hud.updateStreamingPreview(run->rawTranscript);
    const double start = m_clock.uptime();
    // Language and echo choice are read once, before the request, so a settings change during the
    // wait cannot mix two choices in one run.
    const TranslationLanguage target = m_services.translation->selectedLanguage();
    run->translationEcho = m_services.translation->isEchoEnabled(target);
    const QString targetID = TranslationLanguages::id(target);
    // Carries the run's pinned configuration and its token, so the request keeps the settings the
    // run began with and cancelProcessingRun can reach it.
    VoicePolishingRun request {run->configuration, &m_clock, run->token, m_services.network, m_services.preparationCache};
    auto onSlow = [guard] {
        if (guard)
            guard->m_hud.updateStatus(QStringLiteral(L10N_MARK("当前网络有点慢，请稍候")));
    };
    auto onResponse = [guard] {
        if (guard)
            guard->m_hud.updateStatus(QStringLiteral(L10N_MARK("翻译中")));
    };
    std::optional<TranslationResult> result;
    std::exception_ptr failure;
    try {
        result = co_await VoiceTranscriptPolishingService::translateWithMetrics(
            request, run->rawTranscript, target, onSlow, onResponse, m_services.translationMonitor);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return false;
    if (run->token->isCancelled()) {
        endCancelledRun(run);
        co_return false;
    }
    // uptime counts in seconds: a start at 10.0 and an end at 11.25 give 1250 ms.
    const qint64 translationMs = nonNegative(qint64((m_clock.uptime() - start) * 1000.0));
    TranscriptionMetricSample& metric = run->result.metric;
    if (failure) {
        const auto [domain, code] = errorDomainAndCode(failure);
        const QString message = errorText(failure);
        metric.stages.append(stage(QStringLiteral("llm_translation"), translationMs,
            QStringLiteral("status=failed target=") + targetID + QStringLiteral(" errorDomain=") + domain
                + QStringLiteral(" errorCode=") + QString::number(code)));
        // Stored here because a failed translation returns before finishSuccessfulRun, which
        // stores the metric of the other runs.
        m_store.recordTranscriptionMetric(metric);
        m_hud.showTranslationFailure(run->rawTranscript, message);
        m_store.stopVoiceRecognition();
        log(QStringLiteral("voiceTranslation failed message=") + message);
        // What was said is kept as a note; nothing is inserted and the draft stays.
        const QUuid noteID = m_store.beginDictionaryDiary();
        // Read before captureDraft and put back after it, so that saving the note leaves the
        // message to the user as it was. textOverride makes the note hold the spoken words,
        // whatever the draft contains.
        const std::optional<QString> status = m_store.lastCaptureMessage();
        AssistantStore::CaptureOptions options;
        options.textOverride = run->rawTranscript;
        options.preservingDraft = true;
        m_store.captureDraft(noteID, NoteRole::user, options);
        m_store.setLastCaptureMessage(status);
        endRun(run);
        co_return false;
    }
    run->result.transcript = result->text;
    run->translationRequestID = result->requestID;
    // The milestones share one starting point, so each stage is the gap since the one before.
    // Milestones of 200, 260, 400 and 900 ms give waits of 200, 60 and 140 ms and a receive time
    // of 500 ms, which add up to the 900.
    metric.stages.append(stage(QStringLiteral("translation_response_wait"), result->responseStartMs));
    metric.stages.append(
        stage(QStringLiteral("translation_first_data_wait"), nonNegative(result->firstDataMs - result->responseStartMs)));
    metric.stages.append(stage(
        QStringLiteral("translation_first_token_wait"), nonNegative(result->timeToFirstTokenMs - result->firstDataMs)));
    metric.stages.append(
        stage(QStringLiteral("translation_receive"), nonNegative(result->totalMs - result->timeToFirstTokenMs)));
    metric.stages.append(stage(QStringLiteral("llm_translation"), translationMs,
        QStringLiteral("status=success target=") + targetID + QLatin1Char(' ') + result->diagnosticSummary()));
    metric.markTranscriptReady(m_clock.now());
    metric.transcriptLength = LLMText::characterCount(result->text);
    log(QStringLiteral("voiceTranslation ready request=") + result->requestID + QStringLiteral(" asrMs=")
        + QString::number(run->recognitionMs) + QStringLiteral(" translationMs=") + QString::number(translationMs)
        + QStringLiteral(" timeToTextMs=") + QString::number(metric.timeToTextMs) + QStringLiteral(" outputChars=")
        + QString::number(LLMText::characterCount(result->text)));
    // The echo shows what was said, not the translation that gets inserted.
    run->translationEchoText = run->rawTranscript;
    co_return true;
}

// MARK: polishing

QCoro::Task<> VoiceInputFlow::polish(std::shared_ptr<Run> run, std::optional<QString> skipReason)
{
    // Decides whether to polish, does it, and writes the final text to the draft. A preset
    // skipReason settles the matter; otherwise the settings gate and, in modes that ask for it,
    // the local decision can each refuse. A failed request does not end the run, which goes on
    // with the raw text. The early returns for a cancelled run leave the draft untouched, and
    // runCompletion then ends the run.
    QPointer<VoiceInputFlow> guard(this);
    const VoiceCompletionFlow flow = run->flow;
    // This and metric refer into the Run, which the coroutine's own shared_ptr keeps alive across
    // the awaits.
    const AppConfiguration& configuration = run->configuration;
    TranscriptionMetricSample& metric = run->result.metric;
    const QString raw = run->rawTranscript;
    const bool regressionPolishing = m_services.harness->shouldRunPolishingForCurrentCase();
    // Dictation captured for the chat panel's composer is treated as an instruction, so it is
    // skipped just like the assistant flows.
    if (!skipReason && flow == VoiceCompletionFlow::dictation && m_services.chatPanel->hasCapturedComposerVoiceDestination())
        skipReason = QStringLiteral("assistant_instruction");
    VoiceTranscriptPolishingGateMode mode = VoiceTranscriptPolishingGateMode::disabledBySetting;
    if (!skipReason) {
        const bool enabled = configuration.voiceTranscriptPolishingEnabled();
        mode = VoiceTranscriptPolishingGate::resolve(enabled, configuration.voiceTranscriptPolishingAutoDecisionEnabled(),
            m_services.harness->isEnabled(), regressionPolishing);
        // The request is refused either way, and the setting decides the reason: with polishing
        // switched on, the refusal is put down to the regression harness.
        if (!VoiceTranscriptPolishingGate::shouldRunRequest(mode))
            skipReason = enabled ? QStringLiteral("disabled_by_regression") : QStringLiteral("disabled_by_setting");
    }

    // Holds the translation in a translation run and the recognised words otherwise. A skip with a
    // reason passes it on unchanged.
    QString finalText = run->result.transcript;
    if (skipReason) {
        // A skip is still recorded, as a stage of 0 ms with its reason, so the metric tells it
        // apart from a run that did not get this far.
        metric.stages.append(
            stage(QStringLiteral("llm_transcript_polishing"), 0, QStringLiteral("status=skipped gateReason=") + *skipReason));
        log(QStringLiteral("voiceInput polishing skipped flow=") + toString(flow) + QStringLiteral(" reason=") + *skipReason
            + QStringLiteral(" inputChars=") + QString::number(LLMText::characterCount(raw)) + QStringLiteral(" outputChars=")
            + QString::number(LLMText::characterCount(run->result.transcript)));
    } else {
        // Also the starting point of polishingMs, which therefore includes the gate and the wait
        // for context: 5 ms of gate, 45 ms of context and 600 ms of request are recorded as about
        // 650.
        const double gateStart = m_clock.uptime();
        const QDateTime gateStartDate = m_clock.now();
        const std::optional<QString> appName = run->target ? run->target->localizedName : std::nullopt;
        // Modes that need no local decision go straight on to polishing, and destination then
        // stays at not_evaluated.
        bool shouldPolish = true;
        QString gateReason = toString(mode);
        QString destination = QStringLiteral("destination=not_evaluated app=nil bundle=nil");
        if (VoiceTranscriptPolishingGate::shouldEvaluateDecision(mode)) {
            const auto decision = VoiceTranscriptPolishingService::decision(raw, appName,
                run->target ? run->target->bundleIdentifier : std::nullopt,
                m_services.chatPanel->hasCapturedComposerVoiceDestination());
            shouldPolish = decision.shouldPolish;
            gateReason += QLatin1Char(':') + decision.debugSummary();
            destination = decision.destinationSummary();
        }
        const qint64 gateMs = nonNegative(qint64((m_clock.uptime() - gateStart) * 1000.0));
        // Written for both answers; a refusal adds a second entry for the skipped request.
        metric.stages.append(stage(QStringLiteral("local_polishing_gate"), gateMs,
            QStringLiteral("decision=") + (shouldPolish ? QStringLiteral("polish") : QStringLiteral("skip")) + QLatin1Char(' ')
                + destination + QStringLiteral(" gateReason=") + gateReason));
        if (!shouldPolish) {
            metric.stages.append(stage(QStringLiteral("llm_transcript_polishing"), 0,
                QStringLiteral("status=skipped ") + destination + QStringLiteral(" gateReason=") + gateReason));
            log(QStringLiteral("voiceInput polishing skipped flow=") + toString(flow) + QLatin1Char(' ') + destination
                + QStringLiteral(" gateMs=") + QString::number(gateMs) + QStringLiteral(" reason=") + gateReason
                + QStringLiteral(" asrMs=") + QString::number(run->recognitionMs));
            finalText = raw;
        } else {
            m_hud.setProcessing(QStringLiteral(L10N_MARK("润色中")), true);
            metric.polishingInputText = raw;
            const OpenAIRequestScene scene = OpenAIRequestScene::voiceTranscriptPolishing;
            const QUrl baseURL = configuration.openAIBaseURL(scene);
            const QString model = configuration.voiceTranscriptPolishingModel();
            const QString providerLine = QStringLiteral("provider=") + AppConfiguration::providerName(baseURL)
                + QStringLiteral(" model=") + model + QStringLiteral(" thinking=")
                + VoiceTranscriptPolishingService::thinkingMode(scene, baseURL, model, configuration.reasoning(scene));
            // Serves the log and the stage detail: an interval of 2.5 s is reported as 2500. The
            // value is not passed to the request from here.
            const qint64 firstTokenTimeoutMs = qint64(VoiceTranscriptPolishingService::timeoutInterval(configuration) * 1000.0);
            log(QStringLiteral("voiceInput polishingStarted flow=") + toString(flow) + QStringLiteral(" at=")
                + QString::number(double(gateStartDate.toMSecsSinceEpoch()) / 1000.0, 'f', 3) + QStringLiteral(" asrMs=")
                + QString::number(run->recognitionMs));
            VoicePolishingContext context;
            // Under the harness no sent messages are looked up. The context carries two marker
            // words instead, so a test case does not depend on the user's history.
            if (m_services.harness->isEnabled()) {
                context.historyStatus = QStringLiteral("regression_harness");
                context.historyScope = QStringLiteral("not_attempted");
            } else {
                context = co_await m_services.sentContext->polishingContext(
                    raw, m_store.snapshot().userDictionary, m_store.selectedSpace(), appName);
                // The lookup can suspend, so the object and the token are tested before the
                // request is made.
                if (!guard || run->token->isCancelled())
                    co_return;
            }
            const QString summary = sentContextSummary(context, true);
            log(QStringLiteral("voiceInput polishing context ") + sentContextSummary(context, true));
            VoicePolishingRun request {configuration, &m_clock, run->token, m_services.network,
                                       m_services.preparationCache};
            // Holds the Run and not guard, as it writes to the run's metric alone. Prompts stored
            // here remain when the request then throws; a success sets the system prompt again
            // from its result.
            PolishingPromptsHandler onPrepared = [run](QString systemPrompt, QString userPrompt) {
                run->result.metric.polishingSystemPrompt = systemPrompt;
                run->result.metric.polishingUserPrompt = userPrompt;
                return completed();
            };
            // Streamed text reaches the HUD preview alone; the draft is written once, at the end
            // of polish.
            LLMDeltaHandler onDelta = [guard](QString text) {
                if (guard)
                    guard->m_hud.updateStreamingPreview(text);
                return completed();
            };
            std::optional<PolishingResult> polished;
            std::exception_ptr failure;
            try {
                polished = co_await VoiceTranscriptPolishingService::polish(
                    request, raw, QStringList(), context, onPrepared, onDelta);
            } catch (...) {
                failure = std::current_exception();
            }
            // Tested before the result or the error is looked at, so a cancelled run records
            // neither a success nor a fallback.
            if (!guard || run->token->isCancelled())
                co_return;
            const qint64 polishingMs = nonNegative(qint64((m_clock.uptime() - gateStart) * 1000.0));
            if (polished) {
                // A reply that differs from the raw text in its Unicode form alone is recorded as
                // no_change, yet the reply is still the text that is used.
                const bool changed = !sameText(polished->text, raw);
                run->result.transcript = polished->text;
                metric.polishingOutputText = polished->text;
                metric.polishingSystemPrompt = polished->systemPrompt;
                metric.markTranscriptReady(m_clock.now());
                metric.transcriptLength = LLMText::characterCount(polished->text);
                const QString timings = QStringLiteral(" responseStartMs=") + optionalNumber(polished->responseStartMs)
                    + QStringLiteral(" firstEventMs=") + optionalNumber(polished->firstEventMs) + QStringLiteral(" ttftMs=")
                    + QString::number(polished->timeToFirstTokenMs) + QStringLiteral(" deltas=")
                    + QString::number(polished->deltaCount);
                metric.stages.append(stage(QStringLiteral("llm_transcript_polishing"), polishingMs,
                    QStringLiteral("status=") + (changed ? QStringLiteral("success") : QStringLiteral("no_change"))
                        + QStringLiteral(" mode=stream ") + providerLine + QLatin1Char(' ') + destination + QLatin1Char(' ')
                        + summary + QStringLiteral(" gateReason=") + gateReason + QStringLiteral(" firstTokenTimeoutMs=")
                        + QString::number(firstTokenTimeoutMs) + timings + QStringLiteral(" changed=") + boolText(changed)
                        + QStringLiteral(" inputChars=") + QString::number(LLMText::characterCount(raw)) + QStringLiteral(" outputChars=")
                        + QString::number(LLMText::characterCount(polished->text))));
                // Counts only: the dictated text never reaches the log.
                log(QStringLiteral("voiceInput polishing completed flow=") + toString(flow) + QLatin1Char(' ') + destination
                    + QStringLiteral(" gateMs=") + QString::number(gateMs) + QStringLiteral(" gateReason=") + gateReason
                    + QStringLiteral(" asrMs=") + QString::number(run->recognitionMs) + QStringLiteral(" polishingMs=")
                    + QString::number(polishingMs) + QStringLiteral(" firstTokenTimeoutMs=")
                    + QString::number(firstTokenTimeoutMs) + timings + QStringLiteral(" totalMs=")
                    + QString::number(metric.timeToTextMs) + QStringLiteral(" changed=") + boolText(changed)
                    + QStringLiteral(" inputChars=") + QString::number(LLMText::characterCount(raw)) + QStringLiteral(" outputChars=")
                    + QString::number(LLMText::characterCount(polished->text)));
                finalText = polished->text;
            } else {
                // The error goes to the stage detail and the log, not to the HUD: the user gets
                // the spoken words, and result.transcript stays as recognition left it.
                const QString message = errorText(failure);
                metric.markTranscriptReady(m_clock.now());
                metric.stages.append(stage(QStringLiteral("llm_transcript_polishing"), polishingMs,
                    QStringLiteral("status=fallback mode=stream ") + providerLine + QLatin1Char(' ') + destination
                        + QLatin1Char(' ') + summary + QStringLiteral(" gateReason=") + gateReason
                        + QStringLiteral(" firstTokenTimeoutMs=") + QString::number(firstTokenTimeoutMs)
                        + QStringLiteral(" error=") + message));
                log(QStringLiteral("voiceInput polishing fallback flow=") + toString(flow) + QLatin1Char(' ') + destination
                    + QStringLiteral(" gateMs=") + QString::number(gateMs) + QStringLiteral(" gateReason=") + gateReason
                    + QStringLiteral(" asrMs=") + QString::number(run->recognitionMs) + QStringLiteral(" polishingMs=")
                    + QString::number(polishingMs) + QStringLiteral(" firstTokenTimeoutMs=")
                    + QString::number(firstTokenTimeoutMs) + QStringLiteral(" totalMs=")
                    + QString::number(metric.timeToTextMs) + QStringLiteral(" error=") + message);
                finalText = raw;
            }
        }
    }

    // A draft the user edited meanwhile wins over the final text.
    if (flow == VoiceCompletionFlow::translation || sameText(m_store.voiceTextForCompletion(), run->draftAtTranscript))
        m_store.applyVoiceTranscript(finalText, raw);
    else
        log(QStringLiteral("voiceInput polishedDraftUpdate skipped reason=userEditedDraft"));
}

// MARK: the common tail

QCoro::Task<> VoiceInputFlow::finishSuccessfulRun(std::shared_ptr<Run> run)
{
    // Stores the metric and takes the first ending that fits: harness report, silent assistant
    // shortcut, nothing to use, assistant hand-off, or insertion and note. The order matters. The
    // harness comes first, so a test case inserts nothing, and the silent shortcut precedes the
    // general empty case, which would otherwise swallow it.
    QPointer<VoiceInputFlow> guard(this);
    const VoiceCompletionFlow flow = run->flow;
    TranscriptionMetricSample& metric = run->result.metric;
    metric.markTranscriptReady(m_clock.now());
    m_hud.markFinalTextReady();
    log(QStringLiteral("voiceInput finalTextReady at=") + timestamp() + QStringLiteral(" length=")
        + QString::number(LLMText::characterCount(run->result.transcript)));
    m_store.recordTranscriptionMetric(metric);
    // Kept as a copy because, for a translation, onOutcome adds the insertion stage to it and
    // stores it again once the text has gone out.
    run->recordedMetric = metric;
    log(QStringLiteral("voiceInput transcription completed flow=") + toString(flow) + QStringLiteral(" length=")
        + QString::number(LLMText::characterCount(run->result.transcript)) + QStringLiteral(" asrMs=") + QString::number(run->recognitionMs)
        + QStringLiteral(" totalTimeToTextMs=") + QString::number(metric.timeToTextMs) + QStringLiteral(" polishingEnabled=")
        + boolText(run->configuration.voiceTranscriptPolishingEnabled()) + QStringLiteral(" polishingAutoDecisionEnabled=")
        + boolText(run->configuration.voiceTranscriptPolishingAutoDecisionEnabled()));
    // Taken from the draft and not from result.transcript, so an edit made during polishing is
    // what gets inserted. Trimming turns a draft of mere spaces into the empty case below.
    const QString text = m_store.voiceTextForCompletion().trimmed();

    if (m_services.harness->isEnabled()) {
        m_services.harness->complete(QStringLiteral("success"), std::nullopt, text, run->rawTranscript, run->recordedMetric);
        m_hud.hide();
        m_store.stopVoiceRecognition();
        if (flow == VoiceCompletionFlow::assistantVoice)
            m_services.screenshots->discardCurrentInputScreenshots(QStringLiteral("regressionCompleted"));
        m_store.resetDraft();
        clearDestination();
        endRun(run);
        co_return;
    }
    // Using the shortcut without saying anything toggles the panel, if the caller of
    // finishVoiceInput asked for that. endTranscriptionWithError does the same when recognition
    // reports no speech.
    if (flow == VoiceCompletionFlow::assistantVoice && text.isEmpty() && run->toggleAssistantPanelWhenNoSpeech) {
        m_hud.hide();
        m_store.stopVoiceRecognition();
        m_store.resetDraft();
        m_store.setLastCaptureMessage(std::nullopt);
        log(QStringLiteral("assistantVoice emptyCompletion source=hotkey action=togglePanel"));
        m_services.chatPanel->toggleExpandedState(QStringLiteral("silentAssistantShortcut"));
        clearDestination();
        endRun(run);
        co_return;
    }
    // An empty text with a screenshot goes on: the assistant can be sent the picture, and the
    // other flows skip the insertion and just write the note.
    if (text.isEmpty() && !m_services.screenshots->currentInputScreenshotURL()) {
        m_hud.hide();
        m_store.stopVoiceRecognition();
        clearDestination();
        endRun(run);
        co_return;
    }
    if (flow == VoiceCompletionFlow::assistantVoice || flow == VoiceCompletionFlow::assistantConversation) {
        co_await handOffToAssistant(run, text);
        co_return;
    }

    m_store.stopVoiceRecognition();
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
        // Shared, because onOutcome is copied into several callbacks and can run more than once;
        // the copies must agree on whether the echo is up.
        auto echoShown = std::make_shared<bool>(false);
        const double insertionStart = m_clock.uptime();
        const std::optional<QDateTime> voiceEnd
            = run->recordedMetric ? std::optional<QDateTime>(run->recordedMetric->voiceEndedAt) : std::nullopt;
        log(QStringLiteral("voiceInput insertionRequested flow=") + toString(flow) + QStringLiteral(" at=") + timestamp());
        // handle in insertIntoTargetApp calls this for the first delivered outcome, just before it
        // settles the wait. The HUD is touched only while it still shows this run's session, as
        // another input may have taken it over.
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
        // Can run several times for one insertion, for example for scheduled, dispatched and
        // confirmed, so the steps inside must bear repetition.
        auto onOutcome = [guard, run, flow, echoID, echoShown, anchor, insertionStart, voiceEnd](
                             const TargetInsertionResult& result) {
            if (!guard)
                return;
            VoiceInputFlow& self = *guard;
            if (flow == VoiceCompletionFlow::translation) {
                const qint64 insertionMs = nonNegative(qint64((self.m_clock.uptime() - insertionStart) * 1000.0));
                // Counts from the end of speech and not from the insertion request. Speech ending
                // at 10.0 s, a request at 12.0 s and an outcome at 12.3 s give insertionMs=300 and
                // endToEndMs=2300.
                const qint64 endToEndMs = voiceEnd ? nonNegative(voiceEnd->msecsTo(self.m_clock.now())) : 0;
                const QString request = run->translationRequestID.value_or(QStringLiteral("nil"));
                self.log(QStringLiteral("voiceTranslation insertion request=") + request + QStringLiteral(" status=")
                    + result.diagnosticStatus() + QStringLiteral(" insertionMs=") + QString::number(insertionMs)
                    + QStringLiteral(" endToEndMs=") + QString::number(endToEndMs));
                if (run->recordedMetric) {
                    QList<TranscriptionStageMetric>& stages = run->recordedMetric->stages;
                    // Each outcome replaces the entry of the one before: a dispatch at 80 ms
                    // followed by a confirmation at 200 ms leaves a single stage of 200 ms.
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
                // The first delivered outcome shows the echo and marks it as shown, so the
                // confirmation after a dispatch does not raise a second toast.
                if (flow == VoiceCompletionFlow::translation && !*echoShown && run->translationEcho
                    && run->translationEchoText && anchor) {
                    *echoShown = true;
                    self.m_services.overlays->showTranslationEchoToast(*run->translationEchoText, anchor, echoID);
                }
                break;
            // A retention after the dispatch is not taken as a failure, so an echo already on
            // screen stays.
            case TargetInsertionResult::Kind::retained:
                if (*echoShown)
                    self.log(QStringLiteral("translation echo retained reason=nonFailureRetentionAfterDispatch id=")
                        + echoID.toString(QUuid::WithoutBraces).toUpper());
                break;
            case TargetInsertionResult::Kind::scheduled:
                break;
            // Blocked text, missing permission, no target and empty text come here. The identifier
            // names this run's echo, so another run's toast is not the one addressed.
            default:
                self.m_services.overlays->hideTranslationEchoToast(echoID, QStringLiteral("deliveryFailed"));
                break;
            }
        };
        // Makes cancelProcessingRun withdraw the insertion instead of stopping the recorder. It is
        // set before the call, as the insertion begins inside it.
        run->inserting = true;
        const TargetInsertionResult result = co_await insertIntoTargetApp(run, text, noteID, onDispatched, onOutcome);
        if (!guard)
            co_return;
        run->inserting = false;
        // A delivered text has already freed the slot in onDispatched; this covers the other
        // outcomes, and repeating it does nothing.
        releaseProcessing(run);
        // Only the run's own HUD session ends here; a text that was not delivered says why on it.
        if (m_hud.isCurrentPresentation(run->presentationToken)) {
            // A dispatched result is left alone, since onDispatched already started its fade. Text
            // that was not delivered shows the store's message, unless the run was cancelled or
            // there is no message; then the HUD just hides.
            if (result.kind == TargetInsertionResult::Kind::confirmed)
                m_hud.fadeOutAfterInsertion();
            else if (!isDelivered(result) && !run->token->isCancelled() && m_store.lastCaptureMessage())
                m_hud.showRecordingFailure(*m_store.lastCaptureMessage());
            else if (result.kind != TargetInsertionResult::Kind::dispatched)
                m_hud.hide();
        }
    }

    // The text was handed over: it is noted even when a later input has begun.
    const bool current = isCurrent(*run);
    // Saved around captureDraft, so the message about the insertion outlasts the writing of the
    // note.
    const std::optional<QString> status = m_store.lastCaptureMessage();
    AssistantStore::CaptureOptions options;
    options.textOverride = text;
    options.preservingDraft = true;
    m_store.captureDraft(noteID, NoteRole::user, options);
    m_store.setLastCaptureMessage(status);
    // By now a later input may have its own target and labels, so they are cleared only for a run
    // that is still current.
    if (current) {
        m_store.clearIntentRoutingState();
        hideLabellingOverlays();
        m_inserter.clearTargetApp();
    }
    endRun(run);
}

// Forgets both places a voice text can go, the chat panel's composer and the remembered
// application, so the next input does not inherit either.
void VoiceInputFlow::clearDestination()
{
    m_services.chatPanel->clearCapturedComposerVoiceTarget();
    m_inserter.clearTargetApp();
}

// Turns the inserter's callbacks into one awaited result. insert can answer at once, later or
// repeatedly; handle receives its return value as well as the callbacks, and the first outcome
// other than scheduled settles the promise. If none has come by the time insert returns, the
// watchdog bounds the wait.
QCoro::Task<TargetInsertionResult> VoiceInputFlow::insertIntoTargetApp(std::shared_ptr<Run> run, QString text,
    QUuid noteID, std::function<void()> onDispatched, std::function<void(const TargetInsertionResult&)> onOutcome)
{
    QPointer<VoiceInputFlow> guard(this);
    // Space and original transcript are captured now, because a correction may be observed when a
    // later input has changed both in the store.
    const AssistantSpace space = m_store.selectedSpace();
    const std::optional<QString> pendingOriginal = m_store.peekPendingOriginalTranscriptionText();
    auto onCorrection = [guard, space, pendingOriginal, noteID](const ExternalCorrectionObservation& observation) {
        if (!guard)
            return;
        ExternalCorrectionObservation corrected = observation;
        corrected.asrOriginalText = pendingOriginal;
        // The hook is optional; without it an observed correction is dropped.
        if (guard->m_services.learnExternalCorrection)
            guard->m_services.learnExternalCorrection(corrected, space, noteID);
    };
    auto onObservationFinished = [guard, noteID](const QString& reason) {
        if (guard)
            guard->m_store.finishDictionaryObservation(reason, noteID);
    };
    auto insertion = std::make_shared<Insertion>();
    insertion->promise.start();
    const QFuture<TargetInsertionResult> outcome = insertion->promise.future();
    // waiting falls before the promise is finished, so an outcome arriving in the middle of this
    // cannot finish it a second time.
    auto settle = [insertion](const TargetInsertionResult& result) {
        insertion->waiting = false;
        insertion->promise.addResult(result);
        insertion->promise.finish();
    };
    // Updates the status first, then calls onOutcome and, for the outcome that ends the wait,
    // onDispatched and settle. Later outcomes, such as the confirmation of a dispatched paste,
    // still update the status and reach onOutcome but stop there.
    auto handle = [guard, insertion, settle, onDispatched, onOutcome, noteID](const TargetInsertionResult& result) {
        if (!guard)
            return;
        if (insertion->timedOut) {
            // The run went on without this delivery: a real late outcome still tells the user,
            // the retention our own cancel causes does not hide the time-out message.
            if (!insertion->cancellingAfterTimeout && result.kind != TargetInsertionResult::Kind::retained
                && result.kind != TargetInsertionResult::Kind::scheduled)
                guard->updateInsertionStatus(result);
            return;
        }
        guard->updateInsertionStatus(result);
        if (onOutcome)
            onOutcome(result);
        if (result.kind == TargetInsertionResult::Kind::scheduled || !insertion->waiting)
            return;
        if (isDelivered(result)) {
            if (onDispatched)
                onDispatched();
        } else {
            // Text that did not arrive cannot be corrected in its field, so the observation for
            // this note ends here.
            guard->m_store.finishDictionaryObservation(QStringLiteral("insertionFailed"), noteID);
        }
        settle(result);
    };
    const TargetInsertionResult first = m_inserter.insert(text, true, onCorrection, onObservationFinished, handle);
    // The returned value takes the same path as a callback. If a callback already settled the wait
    // inside insert, this call refreshes the status, runs onOutcome once more and stops.
    handle(first);
    // Deliberately not awaited: a QCoro task starts at once and keeps running when its handle is
    // dropped. Its shared_ptr keeps the Insertion alive until the sleep is over.
    if (insertion->waiting)
        insertionWatchdog(insertion, settle, onOutcome, noteID);
    const TargetInsertionResult result = co_await outcome;
    co_return result;
}

// Ends a wait that no outcome has ended. It is not stopped when the insertion settles earlier; it
// wakes after the limit, finds waiting false and returns.
QCoro::Task<> VoiceInputFlow::insertionWatchdog(std::shared_ptr<Insertion> insertion,
    std::function<void(const TargetInsertionResult&)> settle, std::function<void(const TargetInsertionResult&)> onOutcome,
    QUuid noteID)
{
    QPointer<VoiceInputFlow> guard(this);
    Clock* clock = &m_clock;
    co_await clock->sleep(insertionWaitLimit);
    if (!guard || !insertion->waiting)
        co_return;
    // The order counts. timedOut is raised first, so handle no longer takes outcomes as the run's;
    // then the run is settled with the time-out; the insertion is cancelled last, with its own
    // retention marked to be ignored. Cancelling first would let that retention settle the run and
    // take the place of the time-out message.
    insertion->timedOut = true;
    const TargetInsertionResult timeout = TargetInsertionResult::retained(insertionTimeoutMessage);
    updateInsertionStatus(timeout);
    if (onOutcome)
        onOutcome(timeout);
    m_store.finishDictionaryObservation(QStringLiteral("insertionFailed"), noteID);
    settle(timeout);
    insertion->cancellingAfterTimeout = true;
    m_inserter.cancelPendingInsertion();
    insertion->cancellingAfterTimeout = false;
}

// Turns an outcome into the store's last message, which finishSuccessfulRun may then show on the
// HUD. Blocked text, missing permission and a missing target also raise a toast; the other kinds
// change the message alone.
void VoiceInputFlow::updateInsertionStatus(const TargetInsertionResult& result)
{
    using Kind = TargetInsertionResult::Kind;
    QString message;
    bool toast = false;
    switch (result.kind) {
    case Kind::dispatched:
        message = QStringLiteral(L10N_MARK("已发出粘贴，正在确认落字。"));
        break;
    // With an empty reason, an appName of "Editor" gives the sentence naming Editor, and a missing
    // or empty name gives the one about the current input field.
    case Kind::confirmed:
        // A reason says the clipboard was not given back.
        message = !result.reason.isEmpty() ? result.reason
            : result.appName && !result.appName->isEmpty()
            ? L10n::fill(QStringLiteral(L10N_MARK("已确认插入到 {0}。")), *result.appName)
            : QStringLiteral(L10N_MARK("已确认插入到当前输入框。"));
        break;
    case Kind::retained:
        message = result.reason;
        break;
    case Kind::blocked:
        message = result.reason;
        toast = true;
        break;
    case Kind::scheduled:
        message = QStringLiteral(L10N_MARK("文字已就绪，正在回填。"));
        break;
    case Kind::missingAccessibility:
        message = QStringLiteral(L10N_MARK("文字留在剪贴板。请在系统设置里允许 Vocari 使用辅助功能。"));
        toast = true;
        break;
    case Kind::noTargetApp:
        message = QStringLiteral(L10N_MARK("当前没有可靠输入目标，文字留在剪贴板，请手动粘贴。"));
        toast = true;
        break;
    case Kind::emptyText:
        message = QStringLiteral(L10N_MARK("没有可插入的文字。"));
        break;
    }
    m_store.setLastCaptureMessage(message);
    if (toast)
        m_services.overlays->showReplyToast(
            L10n::message(m_store.lastCaptureMessage().value_or(QStringLiteral(L10N_MARK("文字已保留。")))), L10n::text(QStringLiteral("文字回填")),
            QUuid::createUuid());
}

// MARK: the assistant hand-off

QCoro::Task<> VoiceInputFlow::handOffToAssistant(std::shared_ptr<Run> run, QString prompt)
{
    QPointer<VoiceInputFlow> guard(this);
    AssistantTurnSubmitter* assistant = m_services.assistant;
    // This method ends the critical section itself, before the assistant is called, so
    // finishVoiceInput must not do it again. The slot is freed now for the same reason: the next
    // input need not wait for submit.
    run->endOfRun = false;
    releaseProcessing(run);
    if (run->flow == VoiceCompletionFlow::assistantVoice) {
        m_criticalSection.end(QStringLiteral("assistantVoiceDispatched"));
        m_services.chatPanel->clearCapturedComposerVoiceTarget();
        log(QStringLiteral("assistantVoice recording finished transcriptLength=") + QString::number(LLMText::characterCount(prompt)));
        hideLabellingOverlays();
        m_services.chatPanel->showPendingInteraction(prompt, QStringLiteral(L10N_MARK("正在判断任务...")));
        m_hud.hide();
        m_store.stopVoiceRecognition();
        const std::optional<QUrl> url = m_services.screenshots->currentInputScreenshotURL();
        QList<QUrl> screenshots;
        // The URL read before the await is the fallback: if finalizing yields no files, the
        // screenshot as first captured is sent instead of none.
        if (url) {
            screenshots = co_await m_services.screenshots->finalizeCurrentInputScreenshotURLs(1800);
            if (!guard)
                co_return;
            if (screenshots.isEmpty())
                screenshots = {*url};
        }
        co_await assistant->submit(prompt, screenshots, QStringLiteral("assistant_voice_hotkey"));
    } else {
        m_criticalSection.end(QStringLiteral("assistantConversationDispatched"));
        m_services.chatPanel->clearCapturedComposerVoiceTarget();
        m_hud.hide();
        m_store.stopVoiceRecognition();
        m_services.chatPanel->showPendingInteraction(prompt, QStringLiteral("Thinking"));
        log(QStringLiteral("assistantConversation voiceSubmit transcriptLength=") + QString::number(LLMText::characterCount(prompt)));
        co_await assistant->submit(prompt, {}, QStringLiteral("assistant_panel_voice"));
        if (!guard)
            co_return;
        // When submit returns, the draft may belong to a later input, which must not lose it.
        if (isCurrent(*run))
            m_store.resetDraft();
    }
    if (!guard)
        co_return;
    // The remembered target follows the same rule, for both flows.
    if (isCurrent(*run))
        m_inserter.clearTargetApp();
    endRun(run);
}

// MARK: failure endings

void VoiceInputFlow::endTranscriptionWithError(const std::shared_ptr<Run>& run, std::exception_ptr error)
{
    // Sorts the error into no speech, cancelled, failed capture and everything else; the four
    // endings meet again at clearDestination and endRun. kind stays empty for an error that is no
    // SpeechInputError, and an empty optional equals none of the kinds, so such an error takes the
    // last branch.
    const VoiceCompletionFlow flow = run->flow;
    const bool assistantVoice = flow == VoiceCompletionFlow::assistantVoice;
    std::optional<SpeechInputError::Kind> kind;
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const SpeechInputError& failure) {
        kind = failure.kind();
        message = failure.errorDescription();
    } catch (...) {
    }
    VoiceInputRegressionHarness& harness = *m_services.harness;
    // Silence is not shown as a failure: the HUD closes and the last message is cleared. Only the
    // assistant shortcut can go on to toggle the panel, with the draft emptied first.
    if (kind == SpeechInputError::Kind::noSpeechDetected) {
        harness.complete(QStringLiteral("no_speech"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        m_hud.hide();
        m_store.stopVoiceRecognition();
        bool togglePanel = false;
        if (assistantVoice) {
            m_services.screenshots->discardCurrentInputScreenshots(QStringLiteral("noSpeechDetected"));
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
        // Nothing is shown and the store's last message stays as it was.
        harness.complete(QStringLiteral("cancelled"), QStringLiteral("cancelled"), std::nullopt, std::nullopt, std::nullopt);
        m_hud.hide();
        m_store.stopVoiceRecognition();
        if (assistantVoice)
            m_services.screenshots->discardCurrentInputScreenshots(QStringLiteral("transcriptionCancelled"));
    } else if (kind == SpeechInputError::Kind::audioCaptureFailed) {
        // Here the error's own description serves the harness, the store, the HUD and the log
        // alike.
        harness.complete(QStringLiteral("capture_failed"), message, std::nullopt, std::nullopt, std::nullopt);
        m_store.stopVoiceRecognition();
        m_store.setLastCaptureMessage(message);
        if (assistantVoice)
            m_services.screenshots->discardCurrentInputScreenshots(QStringLiteral("audioCaptureFailed"));
        m_hud.showRecordingFailure(message);
        log(QStringLiteral("voiceInput transcription failed flow=") + toString(flow)
            + QStringLiteral(" reason=audioCaptureFailed message=") + message);
    } else {
        // Two texts are kept apart: the plain description goes to the harness and the log, the
        // message made for the user to the HUD and the store.
        const QString description = errorText(error);
        harness.complete(QStringLiteral("failed"), description, std::nullopt, std::nullopt, std::nullopt);
        const QString failureText = speechTranscriptionFailureMessage(error);
        m_hud.showRecordingFailure(failureText);
        m_store.stopVoiceRecognition();
        m_store.setLastCaptureMessage(failureText);
        if (assistantVoice)
            m_services.screenshots->discardCurrentInputScreenshots(QStringLiteral("transcriptionFailed"));
        log(QStringLiteral("voiceInput transcription failed flow=") + toString(flow) + QStringLiteral(" message=") + description);
    }
    clearDestination();
    endRun(run);
}

// Handles a recording that fails by itself. It works without a Run, so it ends the critical
// section directly instead of leaving that to finishVoiceInput. While onboarding owns the
// recording, the failure is passed there and the voice flow's own state is not changed.
void VoiceInputFlow::handleRecordingHealthFailure(const QString& message)
{
    if (m_services.onboarding->ownsRecording()) {
        m_services.onboarding->recordingFailed(message);
        return;
    }
    m_activeRecordingCancel = {};
    m_services.harness->complete(QStringLiteral("capture_failed"), message, std::nullopt, std::nullopt, std::nullopt);
    m_store.stopVoiceRecognition();
    m_store.setLastCaptureMessage(message);
    m_hud.showRecordingFailure(message);
    clearDestination();
    log(QStringLiteral("voiceInput capture failure surfaced message=") + message);
    m_criticalSection.end(QStringLiteral("recordingHealthFailure"));
}
