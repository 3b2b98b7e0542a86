#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// A screen as the guidance places panels on it: its frame and the part not taken by
// panels and docks. Global coordinates, origin at the top left, y downwards.
struct GuidanceScreen {
    QRectF frame;
    QRectF available;
};

// Where the guidance panel and the hint go.
namespace GuidancePlacement {

// The screen showing the largest part of the window (the first of equals); none without
// screens.
std::optional<GuidanceScreen> screenShowing(const QRectF& window, const QList<GuidanceScreen>& screens);
// Two thirds of the window's width, at least 460, at most the visible width.
double dragContentWidth(const QRectF& window, const QRectF& visible);
// Below the settings window, right edges aligned; else to its right, bottoms aligned;
// else to its left; always inside `visible`.
QPointF besideWindow(const QRectF& window, const QSizeF& panel, const QRectF& visible);
// 24 in from the top-right corner of the visible area, never left of it.
QPointF topRight(const QSizeF& panel, const QRectF& visible);
// The hint's origin: its right edge 6 left of the target, centred on it (hint 42 high).
QPointF hintOrigin(const QRectF& target, double hintWidth);

} // namespace GuidancePlacement
