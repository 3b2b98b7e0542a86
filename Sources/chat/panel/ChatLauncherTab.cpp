/*
 * A small widget that works as both button and drag handle for the minimized panel. A left press
 * records the pointer position and window frame, moves turn into a drag once they pass a
 * threshold, and the release either finishes that drag or restores the panel. Dragging moves the
 * enclosing window, not the tab itself. The unread dot follows the model's change signal, and the
 * mark, dot and close control are child widgets, while the rest is painted here.
 */
#include "chat/panel/ChatLauncherTab.h"

#include "chat/panel/ChatPanelController.h"
#include "chat/messages/ChatViewStyle.h"
#include "configuration/L10n.h"
#include "hud/BrandLogo.h"
#include "hud/HudSymbols.h"
#include "hud/PanelActionControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int tabWidth = 40;
constexpr int tabHeight = 124;

class UnreadDot final : public QWidget {
public:
    explicit UnreadDot(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("chatUnreadDot"));
        // Clicks fall through to the tab.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(10, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(QColor::fromRgbF(1.0f, 0.33f, 0.29f));
        // The circle spans 1 to 9 and its 1.5 pen reaches 0.75 further, so the ring covers 0.25 to
        // 9.75 and is not cut off by the 10 × 10 box.
        painter.drawEllipse(QRectF(1, 1, 8, 8));
    }
};

} // namespace

// The dot and the close control must exist before the closing calls to retranslate and refresh,
// which dereference them.
ChatLauncherTab::ChatLauncherTab(ChatPanelController& controller, ChatViewServices services, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_services(std::move(services))
{
    setObjectName(QStringLiteral("chatLauncherTab"));
    setFixedSize(tabWidth, tabHeight);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::OpenHandCursor);
    // Mark, "AI" and a chevron, centred as a column with 10 between them.
    auto* logo = new BrandLogo(true, nullptr, this);
    logo->setFixedSize(16, 16);
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Gives (12, 32): the 60-high column of mark, text and chevron starts at (124 - 60) / 2.
    // paintEvent works out the same top for its part, so both must change together.
    logo->move((tabWidth - 16) / 2, (tabHeight - 60) / 2);
    m_dot = new UnreadDot(this);
    // 9 from the top, 22 from the right edge (the dot's own box is 1 larger each side).
    m_dot->move(tabWidth - 22 - 8 - 1, 9 - 1);
    // The hover callback stores the state that the paint callback reads for its two shades. The
    // callbacks capture this, so the control must not outlive the tab; it is created as the tab's
    // child.
    m_close = new PanelActionControl(
        QStringLiteral("aiChat.dismissLauncher"), QStringLiteral(L10N_MARK("关闭入口")), QString(),
        [this] {
            m_services.log(QStringLiteral("aiChatPanel launcherDismiss"));
            m_controller.hide();
        },
        [this](bool hovered) {
            m_closeHovered = hovered;
            m_close->update();
        },
        [this](QPainter& painter, const QRectF& box, bool, bool) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ChatViewStyle::primary(this, m_closeHovered ? 0.08 : 0.04));
            painter.drawEllipse(box);
            HudSymbols::xMark(painter, box, 6, 1.4, ChatViewStyle::primary(this, m_closeHovered ? 0.72 : 0.48));
        },
        this);
    m_close->setObjectName(QStringLiteral("chatLauncherClose"));
    m_close->setFixedSize(16, 16);
    m_close->move(tabWidth - 5 - 16, 5);
    connect(&m_controller.model(), &ChatPanelModel::changed, this, &ChatLauncherTab::refresh);
    retranslate();
    refresh();
}

void ChatLauncherTab::reset()
{
    // Clearing the start values also ends a drag in progress, because mouseMoveEvent ignores moves
    // without them.
    m_hovered = m_pressed = m_closeHovered = false;
    m_dragStartLocation.reset();
    m_dragStartFrame.reset();
    m_hasDragged = false;
    update();
}

void ChatLauncherTab::retranslate()
{
    setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("打开或拖动 Vocari"))));
    m_close->setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("关闭入口"))));
}

void ChatLauncherTab::refresh()
{
    m_dot->setVisible(m_controller.model().hasUnreadAssistantReply());
}

// The horizontal part of the translation is ignored. In a visible frame of 1920 × 1080 at the
// origin, a start y of 900 moved down by 100 gives 1000, is held to 1080 - 124 - 8 = 948, and x is
// 1878. In a frame only 130 high the lower limit is -2, and the second clamp raises it to 8.
QPoint ChatLauncherTab::dragOrigin(const QRect& startFrame, QPointF translation, const QRect& visibleFrame)
{
    // In top-left coordinates: the upper bound (8 below the visible top) is applied last.
    double top = startFrame.y() + translation.y();
    // Uses y plus height because QRect::bottom() is one less than that for historical reasons.
    top = std::min(top, double(visibleFrame.y() + visibleFrame.height() - tabHeight - 8));
    top = std::max(top, double(visibleFrame.y() + 8));
    return QPoint(visibleFrame.x() + visibleFrame.width() - tabWidth - 2, int(std::lround(top)));
}

void ChatLauncherTab::drag(const QRect& startFrame, QPointF translation)
{
    QWidget* panel = window();
    // A tab that is its own window has no panel to move, and an expanded panel must not be pulled
    // to the edge.
    if (!panel || panel == this || !m_controller.model().isMinimized())
        return;
    const QRect visible = m_controller.launcherDragVisibleFrame(startFrame);
    // Reported to the controller as a move; it does not snap while minimized.
    panel->move(dragOrigin(startFrame, translation, visible));
}

void ChatLauncherTab::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Global coordinates are needed because the window moves under the pointer, which would shift
    // local positions during the drag.
    m_dragStartLocation = event->globalPosition();
    // Without an enclosing window the frame stays empty: moves are then ignored, but a click still
    // works.
    m_dragStartFrame = window() != this ? std::optional<QRect>(window()->geometry()) : std::nullopt;
    m_hasDragged = false;
    m_pressed = true;
    setCursor(Qt::ClosedHandCursor);
    update();
    event->accept();
}

void ChatLauncherTab::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragStartLocation || !m_dragStartFrame)
        return;
    const QPointF translation = event->globalPosition() - *m_dragStartLocation;
    if (!m_hasDragged) {
        // A move of (2, 2) is about 2.83 long and remains a click; (3, 0) starts the drag. Once
        // started, it stays a drag even if the pointer returns to where it was pressed.
        if (std::hypot(translation.x(), translation.y()) < 3)
            return;
        m_hasDragged = true;
        m_services.log(QStringLiteral("aiChatPanel launcherDrag started"));
    }
    // Always measured from the press, not from the previous event.
    drag(*m_dragStartFrame, translation);
}

void ChatLauncherTab::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    update();
    // Copied first, because the drag state is cleared before the controller is called and may
    // show, move or hide the window.
    const bool dragged = m_hasDragged;
    m_dragStartLocation.reset();
    m_dragStartFrame.reset();
    m_hasDragged = false;
    setCursor(Qt::OpenHandCursor);
    if (dragged) {
        m_controller.finishMinimizedLauncherDrag();
    } else {
        m_services.log(QStringLiteral("panelAction appKit label=aiChat.restoreFromMinimized"));
        m_controller.restoreFromMinimized(false, false);
    }
}

void ChatLauncherTab::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void ChatLauncherTab::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void ChatLauncherTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
    if (m_pressed) {
        painter.setOpacity(0.78);
        // Moves the origin to the centre and back so that the tab shrinks around its middle. Child
        // widgets paint themselves and are not scaled.
        painter.translate(box.center());
        painter.scale(0.98, 0.98);
        painter.translate(-box.center());
    }
    painter.setPen(QPen(ChatViewStyle::primary(this, m_hovered ? 0.1 : 0.06), 1));
    painter.setBrush(palette().color(m_hovered ? QPalette::Button : QPalette::Window));
    painter.drawPath(shape);
    // Under the mark (a child): "AI" and a chevron.
    const double x = box.center().x();
    const double columnHeight = 16 + 10 + 14 + 10 + 10;
    // With a height of 124 the column starts at 62 - 30 = 32, the text at 58 and the chevron at
    // 82.
    double y = box.center().y() - columnHeight / 2;
    y += 26;
    painter.setFont(ChatViewStyle::font(11, QFont::Bold));
    painter.setPen(ChatViewStyle::primary(this, 0.78));
    painter.drawText(QRectF(0, y, box.width(), 14), Qt::AlignCenter, QStringLiteral("AI"));
    y += 24;
    painter.setPen(QPen(ChatViewStyle::primary(this, 0.4), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(x + 2, y), QPointF(x - 2, y + 4), QPointF(x + 2, y + 8)}));
}
