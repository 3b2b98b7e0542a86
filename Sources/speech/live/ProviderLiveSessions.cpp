/*
 * Creates each provider's session from a request, with settings resolved from that request's
 * configuration.
 */
#include "speech/live/ProviderLiveSessions.h"

#include "speech/providers/LiveDoubaoSession.h"
#include "speech/providers/LiveGPTSession.h"
#include "speech/TranscriptionSettings.h"

namespace {

TranscriptionSettings settingsFor(const LiveTranscriptionRequest& request)
{
    TranscriptionSettings settings = TranscriptionSettings::resolve(request.configuration);
    // Set after resolving, so the requested provider replaces whichever one the configuration
    // gave.
    settings.provider = request.provider;
    return settings;
}

} // namespace

std::shared_ptr<LiveTranscriptionSession> ProviderLiveSessions::makeDoubaoSession(const LiveTranscriptionRequest& request)
{
    return LiveDoubaoSession::create(
        request.audioPath, request.apiKey, settingsFor(request), request.context, request.contextReady);
}

std::shared_ptr<LiveTranscriptionSession> ProviderLiveSessions::makeGPTSession(const LiveTranscriptionRequest& request)
{
    // The request's context and its ready flag are not passed on here, unlike for Doubao.
    return LiveGPTSession::create(request.audioPath, request.apiKey, settingsFor(request));
}
