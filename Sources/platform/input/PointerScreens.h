#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

// The screens with their usable areas and where the mouse pointer is; y grows downwards.
class PointerScreens {
public:
    struct Screen {
        QRectF frame;
        // Without panels and docks.
        QRectF available;
    };

    virtual ~PointerScreens() = default;

    // In the system's order; the first is the main screen.
    virtual QList<Screen> screens() const = 0;
    virtual QPointF pointer() const = 0;

    // The usable area of the first screen holding the pointer, else of the main screen,
    // else 1440 × 900 at the origin.
    QRectF areaUnderPointer() const;
};
