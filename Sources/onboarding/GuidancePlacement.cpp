/*
 * Computes positions and sizes for the guidance from rectangles alone, without touching a window,
 * so each result depends on nothing but its arguments.
 */
#include "onboarding/GuidancePlacement.h"

#include <algorithm>

namespace GuidancePlacement {

namespace {
constexpr double gap = 8;
}

std::optional<GuidanceScreen> screenShowing(const QRectF& window, const QList<GuidanceScreen>& screens)
{
    std::optional<GuidanceScreen> chosen;
    // Starting below zero lets the first screen win even when the window overlaps none.
    double chosenArea = -1;
    for (const GuidanceScreen& screen : screens) {
        const QRectF overlap = screen.frame.intersected(window);
        const double area = overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
        if (area > chosenArea) {
            chosen = screen;
            chosenArea = area;
        }
    }
    return chosen;
}

double dragContentWidth(const QRectF& window, const QRectF& visible)
{
    // A window 600 wide gives 400, raised to 460; a visible width of 450 then cuts it to 450.
    return std::min(std::max(window.width() * 2 / 3, 460.0), visible.width());
}

QPointF besideWindow(const QRectF& window, const QSizeF& panel, const QRectF& visible)
{
    const double pw = panel.width();
    const double ph = panel.height();
    double x = window.right() - pw;
    double y = window.bottom() + gap;
    if (y + ph > visible.bottom()) {
        x = window.right() + gap;
        y = window.bottom() - ph;
        if (x + pw > visible.right())
            x = window.left() - pw - gap;
    }
    // The inner max matters when the panel is wider than the visible area: it then starts at the
    // left edge instead of beyond it.
    x = std::min(std::max(x, visible.left()), std::max(visible.left(), visible.right() - pw));
    y = std::min(std::max(y, visible.top()), std::max(visible.top(), visible.bottom() - ph));
    return {x, y};
}

QPointF topRight(const QSizeF& panel, const QRectF& visible)
{
    return {std::max(visible.left(), visible.right() - panel.width() - 24), visible.top() + 24};
}

QPointF hintOrigin(const QRectF& target, double hintWidth)
{
    return {target.left() - hintWidth - 6, target.center().y() - 21};
}

} // namespace GuidancePlacement
