#pragma once

#include "configuration/ZenuConfigurationContext.h"
#include "model/SpeechTranscriptionContext.h"
#include "speech/SpeechTranscriptionService.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <functional>
#include <optional>

// The one recorder of the program.
class VoiceRecorder {
public:
    struct Callbacks {
        std::function<void()> onMaximumRecordingDurationReached;
        std::function<void()> onRecordingStarted;
        std::function<void()> onRecordingStopped;
        std::function<void(qint64 audioCaptureStartDelayMs, qint64 prepareMs)> onPreRollRecordingStarted;
        std::function<void(const QString& message)> onRecordingHealthFailure;
    };

    virtual ~VoiceRecorder() = default;
    virtual bool isStarting() const = 0;
    virtual bool isRecording() const = 0;
    virtual bool isTranscribing() const = 0;
    // Increases with every start.
    virtual qint64 recordingSessionID() const = 0;
    // The cloud document and provider this recording started with.
    virtual ZenuConfigurationContext::Pinned recordingConfiguration() const = 0;
    virtual void start() = 0;
    // Throws the recording away.
    virtual void stop() = 0;
    virtual void finishRecordingForTranscription() = 0;
    // Throws SpeechInputError or the provider's error.
    virtual QCoro::Task<SpeechTranscriptionResult> finishTranscription(std::optional<SpeechTranscriptionContext> context,
        bool archiveSample, std::function<void()> onNetworkSlow, std::function<void()> onNetworkResponse) = 0;
    virtual void expectLiveTranscriptionContext() = 0;
    virtual void updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context) = 0;
    virtual void enableHotKeyAudioCapture() = 0;
    virtual void prepareForHotKeyStart(const QDateTime& triggeredAt) = 0;
    virtual void cancelHotKeyPreparation(const QString& reason) = 0;
    virtual void setCallbacks(Callbacks callbacks) = 0;
};
