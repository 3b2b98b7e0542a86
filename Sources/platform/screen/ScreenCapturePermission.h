#pragma once

// Whether the program may capture the screen. On X11 it may while a display is open.
class ScreenCapturePermission {
public:
    virtual ~ScreenCapturePermission() = default;
    virtual bool isGranted() const = 0;
    // Asks the system to show its permission request; the answer is not awaited.
    virtual void request() = 0;
};
