#pragma once

#include "speech/live/LiveTranscriptionSession.h"

// The live sessions of the configured streaming providers: the Doubao streaming socket
// and the realtime GPT socket, with the recording's own settings.
class ProviderLiveSessions final : public LiveTranscriptionSessionFactory {
public:
    std::shared_ptr<LiveTranscriptionSession> makeDoubaoSession(const LiveTranscriptionRequest& request) override;
    std::shared_ptr<LiveTranscriptionSession> makeGPTSession(const LiveTranscriptionRequest& request) override;
};
