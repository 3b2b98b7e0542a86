#pragma once

#include "platform/MicrophonePermission.h"

// Linux has no microphone permission: access is granted when the sound server answers
// within a second and names a default input that exists.
class PulseAudioMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneAuthorization status() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;

    // Whether the server's default source exists; false when no server answers in time.
    static bool hasInputDevice();
};
