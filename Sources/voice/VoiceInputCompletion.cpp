// The flow's side of its runs: a run started for a finished recording, the HUD's cancel of
// a processing run, the insertion status line and a recording's health failure.

#include "voice/VoiceInputFlow.h"
#include "voice/VoiceInputRun.h"
#include "voice/VoiceRunSupport.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "platform/Pasteboard.h"
#include "platform/PermissionProbe.h"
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
    QString message;
    bool toast = false;
    switch (result.kind) {
    case Kind::dispatched:
        message = QStringLiteral(L10N_MARK("已发出粘贴，正在确认落字。"));
        break;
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
        // No keys while the desktop's portal is away: that, not the paste, is the cause.
        message = result.reason == InsertionReason::cannotPaste && m_services.permissions
                && m_services.permissions->accessibilityRefusal() == QLatin1String("portalGone")
            ? QStringLiteral(L10N_MARK("桌面门户已停止，暂时无法自动粘贴；文字留在剪贴板，请手动粘贴。"))
            : result.reason;
        toast = true;
        break;
    case Kind::scheduled:
        message = QStringLiteral(L10N_MARK("文字已就绪，正在回填。"));
        break;
    case Kind::missingAccessibility:
        // A Wayland desktop's refused or missing paste session has no setting to point at.
        {
            const QString refusal = m_services.permissions ? m_services.permissions->accessibilityRefusal() : QString();
            message = refusal == QLatin1String("remoteDesktopRefused")
                ? QStringLiteral(L10N_MARK("桌面拒绝了远程桌面权限，无法自动粘贴；文字留在剪贴板，请手动粘贴。"))
                : refusal == QLatin1String("remoteDesktopMissing")
                ? QStringLiteral(L10N_MARK("桌面没有提供远程桌面门户，无法自动粘贴；文字留在剪贴板，请手动粘贴。"))
                : refusal == QLatin1String("appIdUnknown")
                ? QStringLiteral(L10N_MARK("桌面不认识 Vocari 的桌面文件，无法自动粘贴；文字留在剪贴板，请手动粘贴。请确认它已安装后重新打开 Vocari。"))
                : refusal == QLatin1String("portalGone")
                ? QStringLiteral(L10N_MARK("桌面门户已停止，暂时无法自动粘贴；文字留在剪贴板，请手动粘贴。"))
                : QStringLiteral(L10N_MARK("文字留在剪贴板。请在系统设置里允许 Vocari 使用辅助功能。"));
        }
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
    // A text told in a toast, or cancelled by the user, gets no row on the voice bar.
    const bool onVoiceBar = !(toast && !onHud) && result.reason != InsertionReason::cancelledBeforePaste;
    message = m_services.places.fill(message, onVoiceBar);
    // A late outcome of an earlier run never covers the status of the input now running.
    if (current)
        m_store.setLastCaptureMessage(message);
    // This comes after the paste went out, the HUD with it: it shows on its own.
    if (result.kind == Kind::confirmed && !result.reason.isEmpty())
        m_hud.showNotice(message);
    // Once, in one place: the HUD's failure row when the run's HUD is up, else a toast.
    if (toast && !onHud)
        m_services.overlays->showReplyToast(L10n::message(message), L10n::text(QStringLiteral("文字回填")), QUuid::createUuid());
    return message;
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
