/*
 * Lets the voice flow drive the shared speech controller through the VoiceRecorder interface,
 * holding a reference and no state of its own.
 */
#pragma once

#include "voice/VoiceFlowSeams.h"

class SpeechInputController;

// The voice flow's recorder face over the program's one SpeechInputController.
class SpeechInputRecorder final : public VoiceRecorder {
public:
    explicit SpeechInputRecorder(SpeechInputController& controller);

    bool isStarting() const override;
    bool isRecording() const override;
    bool isTranscribing() const override;
    qint64 recordingSessionID() const override;
    ZenuConfigurationContext::Pinned recordingConfiguration() const override;
    void start() override;
    void stop() override;
    void finishRecordingForTranscription() override;
    QCoro::Task<SpeechTranscriptionResult> finishTranscription(std::optional<SpeechTranscriptionContext> context,
        bool archiveSample, std::function<void()> onNetworkSlow, std::function<void()> onNetworkResponse) override;
    void expectLiveTranscriptionContext() override;
    void updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context) override;
    void enableHotKeyAudioCapture() override;
    void prepareForHotKeyStart(const QDateTime& triggeredAt) override;
    void cancelHotKeyPreparation(const QString& reason) override;
    // Replaces the handlers set before: the controller has one slot for each, so two flows cannot
    // listen at once.
    void setCallbacks(Callbacks callbacks) override;

private:
    // Not owned: the controller has to outlive this object, since every override goes through it.
    SpeechInputController& m_controller;
};
