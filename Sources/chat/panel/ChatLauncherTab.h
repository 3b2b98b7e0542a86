#pragma once

#include "chat/messages/ChatViewServices.h"

#include <QRect>
#include <QWidget>

#include <optional>

class ChatPanelController;
class PanelActionControl;

// The collapsed chat panel: a 40 × 124 tab at the right screen edge with the product mark,
// "AI", a chevron, an unread dot and a small close control. A click expands the panel; a
// drag of 3 points or more moves it up and down the edge (never sideways) and remembers
// its height; the close control hides the panel.
class ChatLauncherTab final : public QWidget {
    Q_OBJECT
public:
    ChatLauncherTab(ChatPanelController& controller, ChatViewServices services, QWidget* parent = nullptr);

    // Back to the fresh state of a newly shown tab (not hovered, not pressed).
    void reset();
    bool isPressed() const { return m_pressed; }
    bool isHovered() const { return m_hovered; }
    bool hasDragged() const { return m_hasDragged; }
    QWidget* unreadDot() const { return m_dot; }
    PanelActionControl* closeControl() const { return m_close; }
    void retranslate();
    void refresh();

    // Where the tab's window goes for a drag from `startFrame` (top-left coordinates) by
    // `translation` (y downwards) within `visibleFrame`: 2 from the right edge, 8 inside
    // the top and bottom (the top bound wins when both cross).
    static QPoint dragOrigin(const QRect& startFrame, QPointF translation, const QRect& visibleFrame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void drag(const QRect& startFrame, QPointF translation);

    ChatPanelController& m_controller;
    ChatViewServices m_services;
    QWidget* m_dot;
    PanelActionControl* m_close;
    bool m_hovered = false;
    bool m_closeHovered = false;
    bool m_pressed = false;
    std::optional<QPointF> m_dragStartLocation;
    std::optional<QRect> m_dragStartFrame;
    bool m_hasDragged = false;
};
