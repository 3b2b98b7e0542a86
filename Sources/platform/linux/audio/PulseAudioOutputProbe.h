#pragma once

#include "platform/audio/AudioOutputProbe.h"

// Asks the sound server for its default sink, within 1 s. Never touches a source.
class PulseAudioOutputProbe final : public AudioOutputProbe {
public:
    bool findDefaultOutput() override;
};
