/*
 * Declares an adapter that holds no voice state of its own, just references to the objects that
 * do.
 */
#pragma once

#include "timeline/CaptureVoiceInput.h"

class SpeechInputController;
class VoiceHUDController;
class VoiceInputFlow;
class VoiceInputRegressionHarness;
class VoiceRecorder;

// The capture page's voice input over the program's recorder and voice flow.
class CaptureVoiceBridge final : public CaptureVoiceInput {
    Q_OBJECT
public:
    CaptureVoiceBridge(VoiceInputFlow& flow, VoiceRecorder& recorder, VoiceHUDController& hud,
                       VoiceInputRegressionHarness& harness, SpeechInputController* controller = nullptr,
                       QObject* parent = nullptr);

    bool isStarting() const override;
    bool isRecording() const override;
    bool isTranscribing() const override;
    bool isProcessing() const override;
    QString statusText() const override;
    void reportDuplicateStart() override;
    bool startDictation() override;
    void updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context) override;
    // The returned task completes when the flow has finished the voice input, not when recording
    // ends.
    QCoro::Task<> finish(InputMode mode) override;
    bool cancelDictation() override;
    void stop() override;

private:
    // The four references are not owned, so their objects must outlive the bridge.
    VoiceInputFlow& m_flow;
    VoiceRecorder& m_recorder;
    VoiceHUDController& m_hud;
    VoiceInputRegressionHarness& m_harness;
    // May be null, and is not owned either; it supplies the status text and the recording,
    // starting and transcribing change signals.
    SpeechInputController* m_controller;
};
