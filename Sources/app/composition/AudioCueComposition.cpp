#include "app/composition/AudioCueComposition.h"

#include "hud/AudioComponentPreparation.h"
#include "hud/AudioCuePlayer.h"
#include "hud/AudioCuePreferences.h"
#include "platform/linux/audio/PulseAudioOutputProbe.h"
#include "platform/linux/audio/PulseSoundPlayer.h"
#include "platform/PlatformServices.h"

AudioCueComposition::AudioCueComposition(PlatformServices& services, AppLogger& logger)
{
    if (services.backend == PlatformServices::Backend::Simulated)
        return;
    cues = std::make_shared<AudioCuePlayer>(services.userDefaults, std::make_shared<PulseSoundPlayerFactory>(),
                                            services.bundle->resourcePath(QStringLiteral("Sounds")), logger);
    services.audioCues = cues;
    preferences = std::make_unique<AudioCuePreferences>(services.userDefaults, *cues);
    preparation = std::make_unique<AudioComponentPreparation>(std::make_shared<PulseAudioOutputProbe>(), logger);
}

AudioCueComposition::~AudioCueComposition() = default;

void AudioCueComposition::prepareCues()
{
    if (cues)
        cues->prepare();
}

void AudioCueComposition::prepareWarmUp()
{
    if (preparation)
        preparation->prepare();
}

void AudioCueComposition::invalidateWarmUp()
{
    if (preparation)
        preparation->invalidate();
}
