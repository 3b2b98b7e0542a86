#include "app/composition/RecorderComposition.h"

#include "configuration/AppConfiguration.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "platform/PlatformServices.h"
#include "speech/live/ProviderLiveSessions.h"
#include "speech/capture/SpeechInputController.h"
#include "speech/SpeechTranscriptionService.h"
#include "voice/SpeechInputRecorder.h"

RecorderComposition::RecorderComposition(const PlatformServices& services)
{
    SpeechInputController::Dependencies dependencies {
        .configuration = AppConfiguration(services),
        .interfaceLanguage = [] { return InterfaceLanguagePreferences::shared().resolvedLanguage(); },
        .transcribe = [](AppConfiguration configuration, QString audioPath, std::optional<SpeechTranscriptionContext> context,
                         std::shared_ptr<CancellationToken> cancellation) {
            return SpeechTranscriptionService::transcribe(configuration, audioPath, context,
                                                          SpeechServices {.cancellation = std::move(cancellation)});
        },
        .liveSessions = std::make_shared<ProviderLiveSessions>(),
    };
    speech = std::make_unique<SpeechInputController>(std::move(dependencies));
    recorder = std::make_unique<SpeechInputRecorder>(*speech);
}

RecorderComposition::~RecorderComposition() = default;

bool RecorderComposition::busy() const
{
    return recorder->isStarting() || recorder->isRecording() || recorder->isTranscribing();
}
