#include "speech/TranscriptionSettings.h"

#include "configuration/AppConfiguration.h"

TranscriptionSettings TranscriptionSettings::resolve(const AppConfiguration& configuration)
{
    TranscriptionSettings settings;
    settings.provider = configuration.transcriptionProvider();
    settings.apiKey = configuration.transcriptionAPIKey();
    settings.model = configuration.transcriptionModel();
    settings.baseURL = configuration.transcriptionBaseURL();
    settings.resourceID = configuration.transcriptionResourceID();
    settings.doubaoLegacyAppID = configuration.doubaoLegacyAppID();
    settings.doubaoLegacyAccessToken = configuration.doubaoLegacyAccessToken();
    return settings;
}
