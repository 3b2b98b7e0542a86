/*
 * Translates the capture page's calls into calls on the recorder, the voice flow and the HUD, and
 * folds their change signals into a single stateChanged. The state queries read through to those
 * objects each time, so a listener re-reads what it needs after the signal. Commands that start,
 * finish, cancel or stop also emit it themselves.
 */
#include "voice/CaptureVoiceBridge.h"

#include "voice/VoiceInputFlow.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "speech/capture/SpeechInputController.h"

CaptureVoiceBridge::CaptureVoiceBridge(VoiceInputFlow& flow, VoiceRecorder& recorder, VoiceHUDController& hud,
                                       VoiceInputRegressionHarness& harness, SpeechInputController* controller,
                                       QObject* parent)
    : CaptureVoiceInput(parent)
    , m_flow(flow)
    , m_recorder(recorder)
    , m_hud(hud)
    , m_harness(harness)
    , m_controller(controller)
{
    // Without a controller these four signals are missing, and updates come from the flow and from
    // the bridge's own commands.
    if (controller) {
        connect(controller, &SpeechInputController::isRecordingChanged, this, &CaptureVoiceInput::stateChanged);
        connect(controller, &SpeechInputController::isStartingChanged, this, &CaptureVoiceInput::stateChanged);
        connect(controller, &SpeechInputController::isTranscribingChanged, this, &CaptureVoiceInput::stateChanged);
        connect(controller, &SpeechInputController::statusTextChanged, this, &CaptureVoiceInput::stateChanged);
    }
    connect(&flow, &VoiceInputFlow::completionFinished, this, &CaptureVoiceInput::stateChanged);
    connect(&flow, &VoiceInputFlow::processingChanged, this, &CaptureVoiceInput::stateChanged);
}

bool CaptureVoiceBridge::isStarting() const
{
    return m_recorder.isStarting();
}

bool CaptureVoiceBridge::isRecording() const
{
    return m_recorder.isRecording();
}

bool CaptureVoiceBridge::isTranscribing() const
{
    return m_recorder.isTranscribing();
}

// The fixed text stands in when no controller was given.
QString CaptureVoiceBridge::statusText() const
{
    return m_controller ? m_controller->statusText() : QStringLiteral(L10N_MARK("语音输入未启动"));
}

// Leaves the running start alone: it only counts the repeat and shows a notice, with no
// stateChanged.
void CaptureVoiceBridge::reportDuplicateStart()
{
    m_harness.recordDuplicateStartIgnored();
    m_hud.showNotice(QStringLiteral(L10N_MARK("麦克风正在启动...")));
}

bool CaptureVoiceBridge::isProcessing() const
{
    return m_flow.isProcessing();
}

bool CaptureVoiceBridge::startDictation()
{
    // The signal follows even when the start fails, so listeners re-read the state in both cases.
    const bool started = m_flow.startMainWindowDictation();
    emit stateChanged();
    return started;
}

void CaptureVoiceBridge::updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context)
{
    m_recorder.updateLiveTranscriptionContext(std::move(context));
}

// The recorder is told first, so listeners woken by the signal read its state after that call and
// need not wait for the completion. Nothing is emitted after the await; later changes arrive
// through the flow's signals connected in the constructor.
QCoro::Task<> CaptureVoiceBridge::finish(InputMode mode)
{
    m_recorder.finishRecordingForTranscription();
    emit stateChanged();
    co_await m_flow.finishVoiceInput(completionFlow(mode), false);
}

// When the flow has nothing to cancel it returns false and the HUD stays as it is, but
// stateChanged is still emitted.
bool CaptureVoiceBridge::cancelDictation()
{
    const bool cancelled = m_flow.cancelMainWindowDictation();
    // As the HUD's own cancel does: the panel goes with the recording it showed.
    if (cancelled)
        m_hud.hide();
    emit stateChanged();
    return cancelled;
}

// Goes straight to the recorder; unlike cancelDictation it neither asks the flow nor hides the
// HUD.
void CaptureVoiceBridge::stop()
{
    m_recorder.stop();
    emit stateChanged();
}
