#pragma once

// Whether the program may capture the screen. On X11 it may while a display is open; in a
// Wayland session while the desktop offers the Screenshot portal, which asks the user
// itself.
class ScreenCapturePermission {
public:
    // What is missing when capture is not granted: nothing here is a switch in a settings
    // page.
    enum class Missing { display, screenshotService };

    virtual ~ScreenCapturePermission() = default;
    virtual bool isGranted() const = 0;
    virtual Missing missing() const = 0;
    // Asks the system to show its permission request; the answer is not awaited.
    virtual void request() = 0;
};
