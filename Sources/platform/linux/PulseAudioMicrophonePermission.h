#pragma once

#include "platform/MicrophonePermission.h"

#include <QMutex>

// Linux has no microphone permission: access is granted when the sound server answers
// within a second and names a default input that exists. Nothing here is ever a refusal:
// without an input the answer is `denied` with the absence that explains it.
class PulseAudioMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneAuthorization status() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;
    std::optional<MicrophoneAbsence> absence() const override;

    struct Probe {
        bool found = false;
        MicrophoneAbsence server;
    };
    // Asks the sound server (1 s at most) for its default input.
    static Probe probe();

    // Whether the server's default source exists; false when no server answers in time.
    static bool hasInputDevice();

private:
    bool remember(const Probe& probe) const;

    mutable QMutex m_mutex;
    mutable std::optional<MicrophoneAbsence> m_absence;
};
