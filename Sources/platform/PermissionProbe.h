#pragma once

#include <QString>

#include <optional>

// Whether the program may read and drive other applications (accessibility) and capture
// the screen. The microphone has its own facility (MicrophonePermission).
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;

    // Checks without asking anyone; none when the answer did not come in time.
    virtual std::optional<bool> accessibilityState() = 0;
    // Trusted only when known to be.
    bool accessibilityTrusted() { return accessibilityState().value_or(false); }
    // Asks for accessibility (where the desktop allows it) and answers the check again.
    virtual bool requestAccessibility() = 0;
    // Where the desktop itself refused what stands for accessibility here (a Wayland
    // session's remote-desktop permission, which types the paste): "remoteDesktopRefused";
    // "remoteDesktopMissing" where it has no such portal; "appIdUnknown" where it does not
    // know the program's desktop entry; "portalGone" while its session went with a stopped
    // portal; "remoteDesktopEnded" after the user ended it from the desktop (the next paste
    // asks again). Empty where a system setting decides.
    virtual QString accessibilityRefusal() { return {}; }
    virtual bool screenCaptureAuthorized() = 0;
    // Asks for screen recording and answers whether it is granted now.
    virtual bool requestScreenCapture() = 0;
};
