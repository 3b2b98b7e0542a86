// The middle of a run: the translation of its transcript, or its polishing.

#include "voice/VoiceInputRun.h"

#include "voice/VoiceInputFlow.h"
#include "voice/VoiceRunSupport.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/client/LLMText.h"
#include "llm/client/LLMTransportError.h"
#include "llm/polishing/PolishingDecision.h"
#include "llm/polishing/TranslationPreferences.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"
#include "llm/polishing/VoiceTranscriptPolishingGateMode.h"
#include "llm/polishing/VoiceTranslation.h"
#include "llm/polishing/VoiceTranslationError.h"
#include "platform/Clock.h"
#include "store/AssistantStore.h"

using namespace VoiceRunSupport;

namespace {

// An absent timing is written as nil, which keeps it apart from a measured zero: an empty optional
// gives "nil", a value of 0 gives "0".
QString optionalNumber(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("nil");
}

// Compares after composing both sides, so two encodings of one character count as equal: "é" as
// U+00E9 matches "e" followed by U+0301. polish() relies on this twice, to report whether the text
// changed and to see whether the user edited the draft; a plain comparison would take a mere
// difference in encoding for an edit.
bool sameText(const QString& a, const QString& b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Gives the handlers in polish() a task with nothing to wait for, so they can stay plain lambdas.
// As coroutines they would reach their captures through the closure object, which would then have
// to outlive every suspension.
QCoro::Task<> completed()
{
    co_return;
}

// A domain and a code for every error, as the failure stage records them.
std::pair<QString, int> errorDomainAndCode(const std::exception_ptr& error)
{
    // The error must not be null, as rethrow_exception needs a real exception. The typed handlers
    // pick domain and code; any other exception lands in the empty handler and falls through to
    // the generic pair below.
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
    for (const char32_t codePoint : text.toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        const QChar::Category category = QChar::category(codePoint);
        const bool keep = QChar::isLetterOrNumber(codePoint) || category == QChar::Mark_NonSpacing
            || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        if (keep) {
            encoded += character;
            continue;
        }
        // Each UTF-8 byte becomes a percent sign and two uppercase hex digits. So "a b" gives
        // "a%20b", and a full-width comma (U+FF0C) gives "%EF%BC%8C".
        for (const char byte : character.toUtf8())
            encoded += QStringLiteral("%%1").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    return encoded;
}

// Builds one line of space-separated key=value pairs. Encoding the target keeps a window name with
// spaces or equals signs from breaking up into extra pairs; with redactTarget the name is left out
// altogether. Of the messages and hotwords only counts are written, not their text.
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
    summary += QStringLiteral(" sentContextChars=") + QString::number(LLMText::characterCount(context.ownMessages.join(QString())));
    summary += QStringLiteral(" hotwordCount=") + QString::number(context.terms.size());
    summary += QStringLiteral(" sentContextScope=") + context.historyScope;
    summary += QStringLiteral(" sentContextScopeDigest=") + context.historyScopeDigest.value_or(QStringLiteral("none"));
    summary += QStringLiteral(" sentContextWindow=") + context.historyWindowIdentifier.value_or(QStringLiteral("none"));
    return summary;
}

} // namespace

// Replaces the transcript with its translation and returns true only when there is one to go on
// with. On false the flow is gone, or endCancelled() has run, or the failure branch has shown the
// error, kept the spoken words as a note and called end().
QCoro::Task<bool> VoiceInputRun::translate()
{
    // The shared pointer keeps the run alive while the coroutine is suspended, even if the flow
    // drops it. It does not keep the flow alive, and the m_ references may dangle without the
    // flow, so guard has to be tested after the await before any of them is used.
    const std::shared_ptr<VoiceInputRun> run = shared_from_this();
    QPointer<VoiceInputFlow> guard(&m_flow);
    m_hud.setProcessing(QStringLiteral(L10N_MARK("翻译中")), false);
    m_hud.updateStreamingPreview(run->rawTranscript);
    const double start = m_clock.uptime();
    const TranslationLanguage target = m_services.translation->selectedLanguage();
    // Language and echo choice are read before the request, so a preference changed while it runs
    // does not alter this run.
    run->translationEcho = m_services.translation->isEchoEnabled(target);
    const QString targetID = TranslationLanguages::id(target);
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
        // The exception is only stored here, because flow and token have to be checked first. A
        // cancelled request may end in an exception too, and that run has to finish through
        // endCancelled() instead of being shown as a translation failure.
        failure = std::current_exception();
    }
    if (!guard)
        co_return false;
    if (run->token->isCancelled()) {
        endCancelled();
        co_return false;
    }
    const qint64 translationMs = nonNegative(qint64((m_clock.uptime() - start) * 1000.0));
    TranscriptionMetricSample& metric = run->result.metric;
    if (failure) {
        const auto [domain, code] = errorDomainAndCode(failure);
        const QString message = errorText(failure);
        metric.stages.append(stage(QStringLiteral("llm_translation"), translationMs,
            QStringLiteral("status=failed target=") + targetID + QStringLiteral(" errorDomain=") + domain
                + QStringLiteral(" errorCode=") + QString::number(code)));
        m_store.recordTranscriptionMetric(metric);
        m_hud.showTranslationFailure(run->rawTranscript, message);
        m_store.stopVoiceRecognition();
        log(QStringLiteral("voiceTranslation failed message=") + message);
        // What was said is kept as a note; nothing is inserted and the draft stays.
        const QUuid noteID = m_store.beginDictionaryDiary();
        // Read before the capture and written back after it, so whatever captureDraft() does to
        // this message does not outlast the branch.
        const std::optional<QString> status = m_store.lastCaptureMessage();
        AssistantStore::CaptureOptions options;
        options.textOverride = run->rawTranscript;
        options.preservingDraft = true;
        m_store.captureDraft(noteID, NoteRole::user, options);
        m_store.setLastCaptureMessage(status);
        end();
        co_return false;
    }
    run->result.transcript = result->text;
    run->translationRequestID = result->requestID;
    // The marks count from one common start, so each stage is the difference of two neighbours.
    // With the response at 300 ms, first data at 450, first token at 700 and the end at 1500, the
    // stages are 300, 150, 250 and 800, which add up to the total. If two marks come out of order,
    // nonNegative() records 0 instead of a negative duration.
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
    // Set whether or not echo is enabled; translationEcho holds that choice, so the two have to be
    // read together. The spoken words are passed on separately because result.transcript now holds
    // the translation.
    run->translationEchoText = run->rawTranscript;
    co_return true;
}

// Chooses the final text and writes it to the store's draft. A given skip reason, the settings and
// the local decision can each rule the request out; a failed request falls back to the raw
// transcript. At the end a translation replaces the draft unconditionally, other flows only if the
// draft still matches draftAtTranscript: "hello" edited to "hello!" meanwhile stays as the user
// left it. A run cancelled during an await returns without touching the draft, and the empty task
// does not say so, so callers have to look at the token.
QCoro::Task<> VoiceInputRun::polish(std::optional<QString> skipReason)
{
    const std::shared_ptr<VoiceInputRun> run = shared_from_this();
    QPointer<VoiceInputFlow> guard(&m_flow);
    const VoiceCompletionFlow flow = run->flow;
    const AppConfiguration& configuration = run->configuration;
    TranscriptionMetricSample& metric = run->result.metric;
    const QString raw = run->rawTranscript;
    const bool regressionPolishing = m_services.harness->shouldRunPolishingForCurrentCase();
    // A reason given by the caller comes first. Otherwise dictation aimed at the chat panel's
    // composer is left unpolished, and the mode below is not resolved at all.
    if (!skipReason && flow == VoiceCompletionFlow::dictation && m_services.chatPanel->hasCapturedComposerVoiceDestination())
        skipReason = QStringLiteral("assistant_instruction");
    VoiceTranscriptPolishingGateMode mode = VoiceTranscriptPolishingGateMode::disabledBySetting;
    if (!skipReason) {
        const bool enabled = configuration.voiceTranscriptPolishingEnabled();
        mode = VoiceTranscriptPolishingGate::resolve(enabled, configuration.voiceTranscriptPolishingAutoDecisionEnabled(),
            m_services.harness->isEnabled(), regressionPolishing);
        // The recorded reason depends on the setting: if it is on, the refusal is put down to
        // regression, otherwise to the setting itself.
        if (!VoiceTranscriptPolishingGate::shouldRunRequest(mode))
            skipReason = enabled ? QStringLiteral("disabled_by_regression") : QStringLiteral("disabled_by_setting");
    }

    // Starts from the result, not from raw, so a skip keeps what is already there, such as the
    // translation stored by translate(). The local gate's skip and the failure fallback set raw
    // instead.
    QString finalText = run->result.transcript;
    if (skipReason) {
        // A skipped step still adds a stage of 0 ms, so the sample says why no polishing ran.
        metric.stages.append(
            stage(QStringLiteral("llm_transcript_polishing"), 0, QStringLiteral("status=skipped gateReason=") + *skipReason));
        log(QStringLiteral("voiceInput polishing skipped flow=") + toString(flow) + QStringLiteral(" reason=") + *skipReason
            + QStringLiteral(" inputChars=") + QString::number(LLMText::characterCount(raw)) + QStringLiteral(" outputChars=")
            + QString::number(LLMText::characterCount(run->result.transcript)));
    } else {
        const double gateStart = m_clock.uptime();
        const QDateTime gateStartDate = m_clock.now();
        const std::optional<QString> appName = run->target ? run->target->localizedName : std::nullopt;
        // Polishing is the default: when the mode calls for no local decision, the request goes
        // ahead and the records keep destination=not_evaluated.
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
            const qint64 firstTokenTimeoutMs = qint64(VoiceTranscriptPolishingService::timeoutInterval(configuration) * 1000.0);
            log(QStringLiteral("voiceInput polishingStarted flow=") + toString(flow) + QStringLiteral(" at=")
                + QString::number(double(gateStartDate.toMSecsSinceEpoch()) / 1000.0, 'f', 3) + QStringLiteral(" asrMs=")
                + QString::number(run->recognitionMs));
            VoicePolishingContext context;
            if (m_services.harness->isEnabled()) {
                context.historyStatus = QStringLiteral("regression_harness");
                context.historyScope = QStringLiteral("not_attempted");
            } else {
                // This await comes before the request's own, so the flow can vanish or the user
                // can cancel during the lookup already. Both are checked before the HUD, the store
                // or the services are used again.
                context = co_await m_services.sentContext->polishingContext(
                    raw, m_store.snapshot().userDictionary, m_store.selectedSpace(), appName);
                if (!guard || run->token->isCancelled())
                    co_return;
            }
            // The target is redacted, so the conversation's name reaches neither the metric nor
            // the log through this summary.
            const QString summary = sentContextSummary(context, true);
            log(QStringLiteral("voiceInput polishing context ") + sentContextSummary(context, true));
            VoicePolishingRun request {configuration, &m_clock, run->token, m_services.network,
                                       m_services.preparationCache};
            // Writes only to the run, which the captured pointer keeps alive, so unlike onDelta it
            // needs no guard. Prompts stored here stay in the metric even if the request then
            // fails.
            PolishingPromptsHandler onPrepared = [run](QString systemPrompt, QString userPrompt) {
                run->result.metric.polishingSystemPrompt = systemPrompt;
                run->result.metric.polishingUserPrompt = userPrompt;
                return completed();
            };
            LLMDeltaHandler onDelta = [guard](QString text) {
                if (guard)
                    guard->m_hud.updateStreamingPreview(text);
                return completed();
            };
            // After the try one of these is set: polished on success, failure when the call threw.
            // The fallback branch relies on that, as errorText() needs a non-null exception.
            std::optional<PolishingResult> polished;
            std::exception_ptr failure;
            try {
                polished = co_await VoiceTranscriptPolishingService::polish(
                    request, raw, QStringList(), context, onPrepared, onDelta);
            } catch (...) {
                failure = std::current_exception();
            }
            // Comes before either outcome is looked at, so a cancelled request neither counts as a
            // fallback nor writes to the draft.
            if (!guard || run->token->isCancelled())
                co_return;
            // Counted from gateStart, so it includes the gate and the context lookup as well as
            // the request: 5 ms, 45 ms and 600 ms give a polishingMs of 650, of which gateMs is 5.
            const qint64 polishingMs = nonNegative(qint64((m_clock.uptime() - gateStart) * 1000.0));
            if (polished) {
                // Only the reported status and flag depend on this; text equal to raw is still
                // taken over as the result.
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
                const QString message = errorText(failure);
                // A failure does not stop the run: the transcript is marked ready here as on
                // success, the stage records the error, and the raw transcript becomes the final
                // text.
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
