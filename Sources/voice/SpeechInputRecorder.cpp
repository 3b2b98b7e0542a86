/*
 * Adapts the program's SpeechInputController to the recorder interface the voice flow talks to.
 * Calls and queries pass straight through, so state such as the session id lives in the controller
 * and nothing is cached here. Results travel back in two ways: as the task returned by
 * finishTranscription, and through the five handlers that setCallbacks places in the controller.
 */
#include "voice/SpeechInputRecorder.h"

#include "speech/capture/SpeechInputController.h"

SpeechInputRecorder::SpeechInputRecorder(SpeechInputController& controller)
    : m_controller(controller)
{
}

bool SpeechInputRecorder::isStarting() const { return m_controller.isStarting(); }
bool SpeechInputRecorder::isRecording() const { return m_controller.isRecording(); }
bool SpeechInputRecorder::isTranscribing() const { return m_controller.isTranscribing(); }
qint64 SpeechInputRecorder::recordingSessionID() const { return m_controller.recordingSessionID(); }

ZenuConfigurationContext::Pinned SpeechInputRecorder::recordingConfiguration() const
{
    return m_controller.recordingConfiguration();
}

void SpeechInputRecorder::start() { m_controller.start(); }
void SpeechInputRecorder::stop() { m_controller.stop(); }
void SpeechInputRecorder::finishRecordingForTranscription() { m_controller.finishRecordingForTranscription(); }

QCoro::Task<SpeechTranscriptionResult> SpeechInputRecorder::finishTranscription(
    std::optional<SpeechTranscriptionContext> context, bool archiveSample, std::function<void()> onNetworkSlow,
    std::function<void()> onNetworkResponse)
{
    // The context and both handlers are moved on and the controller's own task is returned, so no
    // second coroutine frame stands between it and the caller.
    return m_controller.finishTranscription(std::move(context), archiveSample, std::move(onNetworkSlow),
                                            std::move(onNetworkResponse));
}

void SpeechInputRecorder::expectLiveTranscriptionContext() { m_controller.expectLiveTranscriptionContext(); }

void SpeechInputRecorder::updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context)
{
    m_controller.updateLiveTranscriptionContext(std::move(context));
}

void SpeechInputRecorder::enableHotKeyAudioCapture() { m_controller.enableHotKeyAudioCapture(); }
void SpeechInputRecorder::prepareForHotKeyStart(const QDateTime& triggeredAt) { m_controller.prepareForHotKeyStart(triggeredAt); }
void SpeechInputRecorder::cancelHotKeyPreparation(const QString& reason) { m_controller.cancelHotKeyPreparation(reason); }

// Overwrites the controller's handlers as a set, so one left empty in `callbacks` clears the
// earlier one. Passing `{}` therefore detaches a flow that is going away, and a second caller
// takes the place of the first.
void SpeechInputRecorder::setCallbacks(Callbacks callbacks)
{
    m_controller.onMaximumRecordingDurationReached = std::move(callbacks.onMaximumRecordingDurationReached);
    m_controller.onRecordingStarted = std::move(callbacks.onRecordingStarted);
    m_controller.onRecordingStopped = std::move(callbacks.onRecordingStopped);
    m_controller.onPreRollRecordingStarted = std::move(callbacks.onPreRollRecordingStarted);
    m_controller.onRecordingHealthFailure = std::move(callbacks.onRecordingHealthFailure);
}
