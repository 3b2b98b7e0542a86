#pragma once

// A window's shape on a private X display. Header-only; the tests that include it link
// libX11 and libXext.

#include <QPoint>
#include <QRect>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace X11Shapes {

// Whether the window's bounding shape holds `point` (window coordinates); a window
// without a shape of its own holds its whole rectangle.
inline bool shapeHolds(Display* display, Window window, QPoint point)
{
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    bool inside = false;
    for (int i = 0; i < count; ++i)
        inside = inside || QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height).contains(point);
    if (rectangles)
        XFree(rectangles);
    return inside;
}

} // namespace X11Shapes
