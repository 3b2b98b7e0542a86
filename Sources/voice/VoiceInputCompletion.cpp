// The flow's side of its runs: a run started for a finished recording, the HUD's cancel of
// a processing run, the insertion status line and a recording's health failure.

#include "voice/VoiceInputFlow.h"
#include "voice/VoiceInputRun.h"
#include "voice/VoiceRunSupport.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "platform/Pasteboard.h"
#include "platform/Clock.h"
#include "store/AssistantStore.h"

using VoiceRunSupport::boolText;

QCoro::Task<> VoiceInputFlow::finishVoiceInput(VoiceCompletionFlow flow, bool toggleAssistantPanelWhenNoSpeech,
                                               std::optional<ZenuConfigurationContext::Pinned> pinned)
{
    QPointer<VoiceInputFlow> guard(this);
    // The run's one configuration: the caller's pin, else the recording's own.
    const ZenuConfigurationContext::Pinned pin = pinned ? *pinned : m_recorder.recordingConfiguration();
    auto run = std::make_shared<Run>(*this, m_configuration.withContext(m_configuration.context().pinnedTo(pin)));
    run->flow = flow;
    run->toggleAssistantPanelWhenNoSpeech = toggleAssistantPanelWhenNoSpeech;
    run->inputGeneration = m_inputGeneration;
    run->presentationToken = m_hud.presentationToken();
    m_processingRun = run;
    emit processingChanged();
    ++m_runningCompletions;
    try {
        co_await run->complete();
    } catch (const std::exception& error) {
        if (guard)
            log(QStringLiteral("voiceInput completion failed message=") + QString::fromUtf8(error.what()));
    }
    if (!guard)
        co_return;
    releaseProcessing(run);
    if (run->endOfRun) {
        run->endOfRun = false;
        m_criticalSection.end(QStringLiteral("voiceCompletion"));
    }
    --m_runningCompletions;
    showPendingStoreFailure();
    emit completionFinished();
}

void VoiceInputFlow::releaseProcessing(const std::shared_ptr<Run>& run)
{
    if (m_processingRun != run)
        return;
    m_processingRun.reset();
    emit processingChanged();
}

bool VoiceInputFlow::isCurrent(const Run& run) const
{
    return run.inputGeneration == m_inputGeneration && !run.token->isCancelled();
}

void VoiceInputFlow::cancelProcessingRun()
{
    const std::shared_ptr<Run> run = m_processingRun;
    if (!run)
        return;
    releaseProcessing(run);
    log(QStringLiteral("voiceInput completion cancelled flow=") + toString(run->flow) + QStringLiteral(" inserting=")
        + boolText(run->inserting));
    // Every request of the run closes; a transcription still running is thrown away.
    run->token->cancel();
    if (run->inserting)
        m_inserter.cancelPendingInsertion();
    else if (m_recorder.isTranscribing())
        m_recorder.stop();
    hideLabellingOverlays();
    m_store.stopVoiceRecognition();
    // Before the draft's reset, which forgets the screenshots without deleting them.
    if (run->flow == VoiceCompletionFlow::assistantVoice) {
        m_services.screenshots->discardPendingScreenshotSession(QStringLiteral("completionCancelled"));
        m_services.screenshots->discardCurrentInputScreenshots(QStringLiteral("completionCancelled"));
    }
    m_store.resetDraft();
    m_services.chatPanel->clearCapturedComposerVoiceTarget();
    m_inserter.clearTargetApp();
}

void VoiceInputFlow::clearDestination()
{
    m_services.chatPanel->clearCapturedComposerVoiceTarget();
    m_inserter.clearTargetApp();
}

QString VoiceInputFlow::updateInsertionStatus(const TargetInsertionResult& result, bool onHud, bool current)
{
    using Kind = TargetInsertionResult::Kind;
    const InsertionStatusText::Status status = m_statusText.describe(result, onHud);
    // A late outcome of an earlier run never covers the status of the input now running.
    if (current)
        m_store.setLastCaptureMessage(status.message);
    // This comes after the paste went out, the HUD with it: it shows on its own.
    if (result.kind == Kind::confirmed && !result.reason.isEmpty())
        m_hud.showNotice(status.message);
    // Once, in one place: the HUD's failure row when the run's HUD is up, else a toast.
    if (status.toast && !onHud)
        m_services.overlays->showReplyToast(L10n::message(status.message), L10n::text(QStringLiteral("文字回填")),
                                            QUuid::createUuid());
    return status.message;
}

void VoiceInputFlow::keepUndelivered(const QString& text, const TargetInsertionResult& result, bool onHud, const QString& message)
{
    using Kind = TargetInsertionResult::Kind;
    if (!result.isFinal() || result.kind == Kind::confirmed || result.kind == Kind::emptyText)
        return;
    m_undelivered->keep(text, message, m_clock.now());
    log(QStringLiteral("voiceInput undeliveredKept outcome=") + result.diagnosticStatus() + QStringLiteral(" onHud=") + boolText(onHud));
    // The run's own HUD shows it with the copy button when the run ends; a toast tells the
    // blocked ones. A result that comes later takes the HUD only while no input uses it.
    const bool toasted = result.kind == Kind::blocked || result.kind == Kind::missingAccessibility || result.kind == Kind::noTargetApp;
    // Nor does the user's own cancel bring it back.
    if (onHud || toasted || result.reason == InsertionReason::cancelledBeforePaste)
        return;
    if (!m_hud.isVisible() || m_hud.isFadingOut()) {
        QPointer<VoiceInputFlow> guard(this);
        m_hud.showUndeliveredText(message, [guard, text] { return guard ? guard->copyUndelivered(text) : notCopied(); });
    } else if (m_hud.model().phase() != VoiceHUDModel::Phase::failed) {
        m_hud.showNotice(message);
    }
}

QCoro::Task<bool> VoiceInputFlow::copyUndelivered(QString text)
{
    QPointer<VoiceInputFlow> self(this);
    // The HUD has no keyboard: where the clipboard needs it, the copy takes it first.
    const bool copied = co_await Pasteboard::copyForUser(m_services.pasteboard, Pasteboard::textItem(text));
    if (self)
        log(QStringLiteral("voiceInput undeliveredCopied copied=") + boolText(copied));
    co_return copied;
}

QCoro::Task<bool> VoiceInputFlow::notCopied()
{
    co_return false;
}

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
