/*
 * Computes positions for the expanded panel, the zoomed panel and the edge tab from screen
 * rectangles alone, keeping no state between calls. A screen's visible frame is chosen first and
 * the origin is worked out inside it. Because y grows upwards, a rectangle's top() is its lower
 * edge on the desktop and bottom() its upper one.
 */
#include "chat/panel/ChatPanelGeometry.h"

#include <algorithm>
#include <cmath>

namespace ChatPanelGeometry {

namespace {

const QRectF fallbackVisible(0, 0, 1440, 900);

// Starting from zero with a strict comparison means a screen without overlap is never chosen, and
// the earlier screen wins a tie.
std::optional<OverlayScreens::Screen> screenCoveringMost(const OverlayScreens& screens, const QRectF& frame)
{
    std::optional<OverlayScreens::Screen> best;
    double bestArea = 0;
    for (const OverlayScreens::Screen& screen : screens.screens()) {
        const QRectF overlap = screen.frame.intersected(frame);
        const double area = overlap.width() * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best;
}

// The upper bound wins when both cannot hold.
double clampAxis(double value, double lower, double upper)
{
    // With lower 14 and upper 6 the result is 6; std::clamp would be undefined for such bounds.
    return std::min(std::max(value, lower), upper);
}

} // namespace

QRectF visibleFrameAt(const OverlayScreens& screens, const std::optional<QPointF>& point,
                      const std::optional<QRectF>& panelFrame)
{
    if (point) {
        for (const OverlayScreens::Screen& screen : screens.screens()) {
            // Tests the whole screen, not its visible part, so a point over a system bar still
            // selects that screen.
            if (screen.frame.contains(*point))
                return screen.visible;
        }
    }
    if (panelFrame) {
        if (const auto screen = screenCoveringMost(screens, *panelFrame))
            return screen->visible;
    }
    if (!screens.screens().isEmpty())
        return screens.screens().first().visible;
    return fallbackVisible;
}

QPointF defaultExpandedOrigin(const OverlayScreens& screens, const QSizeF& size)
{
    const QRectF visible = screens.visibleFrameFor(std::nullopt);
    // On a 1440 × 900 visible frame a 360 × 560 panel goes to x 1068, y 190.
    return {visible.right() - size.width() - 12, visible.center().y() - size.height() * 0.5 + 20};
}

QPointF clampedOrigin(const OverlayScreens& screens, const QRectF& frame, const QSizeF& size,
                      const std::optional<QRectF>& panelFrame)
{
    const QRectF visible = visibleFrameAt(screens, frame.center(), panelFrame);
    // On a frame 1440 wide, a panel 360 wide at x 1300 is moved back to 1066.
    return {clampAxis(frame.x(), visible.left() + 14, visible.right() - size.width() - 14),
            clampAxis(frame.y(), visible.top() + 14, visible.bottom() - size.height() - 14)};
}

QPointF launcherOrigin(const QRectF& visible, std::optional<double> fraction)
{
    const double x = visible.right() - minimizedSize.width() - 2;
    if (!fraction)
        return {x, visible.center().y() - minimizedSize.height() / 2};
    const double lower = visible.top() + 8;
    // For a visible height of 900 the band is 760 long, so fraction 0.5 gives y 388. A screen too
    // short for the tab leaves a zero band and the tab at the lower bound.
    const double band = std::max(0.0, visible.bottom() - minimizedSize.height() - 8 - lower);
    return {x, lower + std::clamp(*fraction, 0.0, 1.0) * band};
}

double launcherFraction(const QRectF& visible, double originY)
{
    const double lower = visible.top() + 8;
    // The inverse of launcherOrigin: 388 gives 0.5 again. The band is at least 1 here because it
    // is a divisor.
    const double band = std::max(1.0, visible.bottom() - minimizedSize.height() - 8 - lower);
    return std::clamp((originY - lower) / band, 0.0, 1.0);
}

QRectF zoomedFrame(const QRectF& visible)
{
    constexpr double halfRoot = 0.70710678118;
    // A 1440 × 900 visible frame gives 916 × 636; below a height of 792 the expanded height of 560
    // takes over.
    const double width = std::max(expandedSize.width(), std::floor(visible.width() * halfRoot * 0.9));
    const double height = std::max(expandedSize.height(), std::floor(visible.height() * halfRoot));
    return {visible.center().x() - width / 2, visible.center().y() - height / 2, width, height};
}

EdgeSnap edgeSnap(const QRectF& visible, const QRectF& panel)
{
    EdgeSnap snap;
    // Negative once the panel has passed the edge.
    snap.distance = visible.right() - panel.right();
    snap.hiddenWidth = std::max(0.0, panel.right() - visible.right());
    snap.hiddenThreshold = std::max(80.0, panel.width() * 0.25);
    // A width of 1440 gives 57.6, raised to 72; a width of 2000 gives 80.
    snap.threshold = std::clamp(visible.width() * 0.04, 72.0, 112.0);
    snap.snaps = snap.hiddenWidth >= snap.hiddenThreshold || snap.distance <= snap.threshold;
    return snap;
}

bool isOnVisibleScreen(const OverlayScreens& screens, const QRectF& frame)
{
    if (frame.width() <= 0 || frame.height() <= 0)
        return false;
    for (const OverlayScreens::Screen& screen : screens.screens()) {
        const QRectF overlap = screen.visible.intersected(frame);
        // Both sides must reach 8 on the same screen, so a strip 400 × 5 does not count.
        if (overlap.width() >= 8 && overlap.height() >= 8)
            return true;
    }
    return false;
}

} // namespace ChatPanelGeometry
