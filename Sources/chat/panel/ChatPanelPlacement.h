#pragma once

#include "chat/overlay/OverlayScreens.h"

#include <QRect>
#include <QRectF>
#include <QString>

#include <optional>

class ChatPanelController;

// Where the chat panel's window sits: the expanded frame it comes back to, the zoom, the
// launcher tab's height on the screen edge (remembered across launches) and the snap to
// the right edge. Frames have y growing upwards; the window is placed through one
// conversion. Main thread.
class ChatPanelPlacement final {
public:
    explicit ChatPanelPlacement(ChatPanelController& owner);

    OverlayScreens screensNow() const;
    std::optional<QRectF> frame() const { return m_panelFrame; }
    std::optional<double> minimizedVerticalFraction() const { return m_minimizedVerticalFraction; }

    // The window's frame for the model's form (tab or expanded).
    void layout(bool restoreExpandedFrame);
    // A fresh show: the default expanded frame, no zoom to come back from.
    void resetExpanded();
    void forgetZoom();
    // Collapsing keeps the expanded frame to come back to.
    void rememberExpandedFrame();
    void toggleZoom();
    void finishLauncherDrag();
    QRect launcherDragVisibleFrame(const QRect& startFrame) const;
    void handleFrameDidChange(const QRectF& frame);
    bool isOnVisibleScreen() const;

private:
    void setFrame(const QRectF& frame);
    void log(const QString& line) const;

    ChatPanelController& m_owner;
    std::optional<QRectF> m_expandedFrame;
    std::optional<QRectF> m_compactFrameBeforeZoom;
    bool m_suppressSnapEvaluation = false;
    std::optional<double> m_minimizedVerticalFraction;
    std::optional<QRectF> m_panelFrame;
};
