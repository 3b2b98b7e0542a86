/*
 * Takes one snapshot of the permissions, field by field, with a null facility read as not granted.
 */
#include "store/PermissionStates.h"

#include "platform/PermissionProbe.h"

PermissionStates PermissionStates::read(PermissionProbe* probe, MicrophonePermission* microphone)
{
    PermissionStates states;
    // A null probe gives false, not an empty optional, which would mean the bus had not answered.
    states.accessibilityTrusted = probe ? probe->accessibilityState() : std::optional<bool>(false);
    states.accessibilityRefusal = probe ? probe->accessibilityRefusal() : QString();
    states.microphone = microphone ? microphone->status() : MicrophoneAuthorization::denied;
    states.screenCaptureAuthorized = probe && probe->screenCaptureAuthorized();
    return states;
}
