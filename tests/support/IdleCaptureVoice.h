#pragma once

#include "timeline/CaptureVoiceInput.h"

// The capture page's voice input when nothing records: every question answers "no", a
// start is taken and nothing follows.
class IdleCaptureVoice final : public CaptureVoiceInput {
public:
    explicit IdleCaptureVoice(QString status = {})
        : m_status(std::move(status))
    {
    }
    bool isStarting() const override { return false; }
    bool isRecording() const override { return false; }
    bool isTranscribing() const override { return false; }
    bool isProcessing() const override { return false; }
    QString statusText() const override { return m_status; }
    void reportDuplicateStart() override {}
    bool startDictation() override { return true; }
    void updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext>) override {}
    QCoro::Task<> finish(InputMode) override { co_return; }
    bool cancelDictation() override { return false; }
    void stop() override {}

private:
    QString m_status;
};
