#pragma once

#include "platform/audio/MicrophonePermission.h"

#include <memory>

// Linux has no microphone permission: access is granted while the sound server names a
// default input that exists. Nothing here is ever a refusal: without an input the answer
// is `denied` with the absence that explains it.
//
// One long-lived connection to the sound server, subscribed to its source and server
// events, keeps that state; a lost server is tried again with a growing pause (at most
// 4 s). Status reads are memory reads; only the first one waits (1 s at most) for the
// server's first answer.
class PulseAudioMicrophonePermission final : public MicrophonePermission {
public:
    PulseAudioMicrophonePermission();
    ~PulseAudioMicrophonePermission() override;

    MicrophoneAuthorization status() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;
    std::optional<MicrophoneAbsence> absence() const override;

    struct Probe {
        bool found = false;
        MicrophoneAbsence server;
        // The default input when found: the server's name for it and its description.
        QString sourceName;
        QString sourceDescription;
    };
    // A one-off question on a connection of its own (1 s at most) for the default input.
    static Probe probe();

    // Whether the server's default source exists; false when no server answers in time.
    static bool hasInputDevice();

    struct Monitor;

private:
    std::unique_ptr<Monitor> m_monitor;
};
