#pragma once

#include "platform/audio/MicrophonePermission.h"

#include <QString>

#include <optional>

class PermissionProbe;

// One reading of the three permissions.
struct PermissionStates {
    // None when the accessibility bus did not answer in time.
    std::optional<bool> accessibilityTrusted = false;
    MicrophoneAuthorization microphone = MicrophoneAuthorization::denied;
    bool screenCaptureAuthorized = false;
    // What the desktop itself answered for accessibility (PermissionProbe::accessibilityRefusal).
    QString accessibilityRefusal;

    // Asks each facility (a missing one reads "off"). Blocking: the accessibility read
    // waits for the accessibility bus up to its deadline. Any thread.
    static PermissionStates read(PermissionProbe* probe, MicrophonePermission* microphone);
};
