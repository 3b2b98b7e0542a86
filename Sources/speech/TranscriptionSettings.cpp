/*
 * Gathers what one transcription run needs from the configuration into a plain value. resolve
 * reads the settings and, for a locally configured key, adds the place that forProvider names for
 * the chosen provider.
 */
#include "speech/TranscriptionSettings.h"

#include "configuration/AppConfiguration.h"

SpeechKeyPlace SpeechKeyPlace::forProvider(TranscriptionProvider provider, const QString& folder)
{
    switch (provider) {
    case TranscriptionProvider::gptTranscribe:
        return {folder, QStringLiteral("openrouter-api-key.txt"), QStringLiteral("OPENROUTER_API_KEY")};
    case TranscriptionProvider::gptLiveTranscribe:
        return {folder, QStringLiteral("gpt-live-api-key.txt"), QStringLiteral("KORVELL_GPT_LIVE_API_KEY")};
    // The Doubao providers share one key file and one variable.
    default:
        return {folder, QStringLiteral("doubao-api-key.txt"), QStringLiteral("DOUBAO_API_KEY")};
    }
}

TranscriptionSettings TranscriptionSettings::resolve(const AppConfiguration& configuration)
{
    TranscriptionSettings settings;
    settings.provider = configuration.transcriptionProvider();
    // May hold nothing; resolve does not throw for that, and
    // SpeechTranscriptionService::transcribe checks the key before use.
    settings.apiKey = configuration.transcriptionAPIKey();
    settings.model = configuration.transcriptionModel();
    settings.baseURL = configuration.transcriptionBaseURL();
    settings.resourceID = configuration.transcriptionResourceID();
    settings.doubaoLegacyAppID = configuration.doubaoLegacyAppID();
    settings.doubaoLegacyAccessToken = configuration.doubaoLegacyAccessToken();
    // If either condition fails, keyPlace stays empty, and SpeechTranscriptionError then words its
    // key messages for the administrator.
    if (!configuration.transcriptionRemoteConfiguration() && !configuration.requiresAccountBackend())
        settings.keyPlace = SpeechKeyPlace::forProvider(settings.provider, configuration.applicationSupportFolder());
    return settings;
}
