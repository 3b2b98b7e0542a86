#pragma once

#include "platform/screen/ShareableContent.h"

#include <QImage>

// Takes pictures of windows and displays, scaled to fit the asked size (Format_RGB32).
// Grabs block; callers keep them off the GUI thread.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // The window's own contents, without what covers it where the system allows.
    // Throws ScreenCaptureFailure, for example when the window is gone.
    virtual QImage grabWindow(const ShareableWindow& window, QSize outputSize, bool includeCursor) = 0;
    virtual QImage grabDisplay(const ShareableDisplay& display, QSize outputSize, bool includeCursor) = 0;
    // False where every grab is a screenshot the desktop takes on request (the Screenshot
    // portal): a request then gets one picture, never a frame stream or a burst of grabs.
    virtual bool allowsRepeatedGrabs() const { return true; }
};
