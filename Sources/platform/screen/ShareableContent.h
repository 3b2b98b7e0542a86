#pragma once

#include <QList>
#include <QRectF>
#include <QSize>

#include <optional>

// A window that can be captured. Frames are in one global space (origin at the top left
// of the first display, y downwards, points; pixels on X11).
struct ShareableWindow {
    quint32 windowID = 0;
    // The owning process; none when the window names none.
    std::optional<qint64> ownerProcessID;
    // 0 is the ordinary window level (normal windows and dialogs).
    int layer = 0;
    bool onScreen = false;
    QRectF frame;
};

struct ShareableDisplay {
    quint32 displayID = 0;
    QRectF frame;
    // The display's size in pixels (its frame times its pixel density).
    QSize pixelSize;
};

// Windows topmost first; displays in the system's order.
struct ShareableContentSnapshot {
    QList<ShareableWindow> windows;
    QList<ShareableDisplay> displays;
};

// The windows and displays that can be captured now.
class ShareableContent {
public:
    virtual ~ShareableContent() = default;
    // Throws ScreenCaptureFailure when the window system cannot be asked.
    virtual ShareableContentSnapshot current() = 0;
};
