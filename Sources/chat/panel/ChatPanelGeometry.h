#pragma once

#include "chat/overlay/OverlayScreens.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Where the chat panel and its launcher tab go, in the overlays' y-up coordinates. Pure
// rules; the controller converts the result at the window.
namespace ChatPanelGeometry {

inline constexpr QSizeF expandedSize {360, 560};
inline constexpr QSizeF minimizedSize {40, 124};

// The visible frame of the first screen holding `point`, else of the screen the panel
// covers most (`panelFrame`), else the main screen, else 1440 × 900 at the origin.
QRectF visibleFrameAt(const OverlayScreens& screens, const std::optional<QPointF>& point,
                      const std::optional<QRectF>& panelFrame = std::nullopt);

// 12 points from the right edge, 20 above the middle of the pointer's screen.
QPointF defaultExpandedOrigin(const OverlayScreens& screens, const QSizeF& size);
// 14 points inside the visible frame of the frame's screen (the upper bound wins).
QPointF clampedOrigin(const OverlayScreens& screens, const QRectF& frame, const QSizeF& size,
                      const std::optional<QRectF>& panelFrame = std::nullopt);
// The tab docked 2 points inside the right edge; `fraction` (0 … 1) places it on the band
// from 8 above the bottom to 8 below the top, none: vertically centred.
QPointF launcherOrigin(const QRectF& visible, std::optional<double> fraction);
// The tab's height as a fraction of that band.
double launcherFraction(const QRectF& visible, double originY);
// Enlarged and centred on the visible frame, never below the expanded size.
QRectF zoomedFrame(const QRectF& visible);

struct EdgeSnap {
    double distance = 0;
    double hiddenWidth = 0;
    double hiddenThreshold = 0;
    double threshold = 0;
    bool snaps = false;
};
// Only the right edge counts: near it, or pushed past it by a quarter of the width.
EdgeSnap edgeSnap(const QRectF& visible, const QRectF& panel);

// At least 8 × 8 points of the frame on some screen's visible frame.
bool isOnVisibleScreen(const OverlayScreens& screens, const QRectF& frame);

} // namespace ChatPanelGeometry
