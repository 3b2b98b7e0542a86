#pragma once

#include "configuration/AppConfiguration.h"
#include "configuration/TranscriptionProvider.h"
#include "model/SpeechTranscriptionContext.h"
#include "speech/live/LiveSessionControl.h"
#include "speech/ProviderTranscriptionResult.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// What voice capture needs of a live session that streams the growing recording while
// the user speaks (the Doubao streaming socket or the realtime GPT socket).
class LiveTranscriptionSession {
public:
    virtual ~LiveTranscriptionSession() = default;

    virtual void start() = 0;
    // The recorder has stopped: send the rest of the file and finish.
    virtual void requestStop() = 0;
    // The live transcript with its stages, or nothing; never throws.
    virtual QCoro::Task<std::optional<ProviderTranscriptionResult>> finish() = 0;
    // Ends the session at once; callable from any thread, any number of times.
    virtual void cancel() = 0;
    virtual LiveSessionControl& control() = 0;
};

// What a new live session is given. `configuration` is the recording's pinned one.
struct LiveTranscriptionRequest {
    TranscriptionProvider provider;
    QString audioPath;
    QString apiKey;
    AppConfiguration configuration;
    std::optional<SpeechTranscriptionContext> context;
    bool contextReady = true;
};

// Makes the live sessions of the streaming providers.
class LiveTranscriptionSessionFactory {
public:
    virtual ~LiveTranscriptionSessionFactory() = default;

    // For doubao-stream and doubao-oneshot.
    virtual std::shared_ptr<LiveTranscriptionSession> makeDoubaoSession(const LiveTranscriptionRequest& request) = 0;
    // For gpt-live-transcribe.
    virtual std::shared_ptr<LiveTranscriptionSession> makeGPTSession(const LiveTranscriptionRequest& request) = 0;
};
