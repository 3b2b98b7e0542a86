#pragma once

#include <memory>

class AppLogger;
class AudioComponentPreparation;
class AudioCuePlayer;
class AudioCuePreferences;
struct PlatformServices;

// The start and stop cues, their preferences and the sound output's warm-up. The
// simulated backend plays no sound and has none of them.
struct AudioCueComposition {
    // The cue player becomes the services' cue sink, so the recorder made later finds it.
    AudioCueComposition(PlatformServices& services, AppLogger& logger);
    ~AudioCueComposition();

    void prepareCues();
    void prepareWarmUp();
    void invalidateWarmUp();

    std::shared_ptr<AudioCuePlayer> cues;
    std::unique_ptr<AudioCuePreferences> preferences;
    std::unique_ptr<AudioComponentPreparation> preparation;
};
