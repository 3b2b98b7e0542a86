#pragma once

#include "platform/input/PointerScreens.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

// The screens in the overlays' coordinates: origin at the bottom left of the main screen,
// y growing upwards, so "above" is a larger y. The placement rules work in these; only
// `toWindowRect` turns a result back into the window system's top-left coordinates.
class OverlayScreens {
public:
    struct Screen {
        QRectF frame;
        QRectF visible;
    };

    // Screens and pointer as they are now (top-left coordinates).
    static OverlayScreens from(const PointerScreens& screens);
    OverlayScreens(QList<Screen> screens, std::optional<QPointF> pointer, double mainHeight);

    const QList<Screen>& screens() const { return m_screens; }
    std::optional<QPointF> pointer() const { return m_pointer; }

    // The first screen whose frame holds the rectangle's centre, else the first holding
    // the pointer, else none.
    std::optional<Screen> screenForOverlay(const std::optional<QRectF>& anchor) const;
    // The visible frame of that screen, else of the main screen, else 1440 × 900 at 0, 0.
    QRectF visibleFrameFor(const std::optional<QRectF>& anchor) const;

    QRectF toWindowRect(const QRectF& rect) const;
    QRectF fromWindowRect(const QRectF& rect) const;

private:
    QList<Screen> m_screens;
    std::optional<QPointF> m_pointer;
    double m_mainHeight;
};
