/*
 * Computes the panel's frame in y-up coordinates and turns it into a window rectangle in setFrame.
 * layout, toggleZoom and the launcher drag work from three remembered frames: the current one, the
 * expanded one and the one from before a zoom. Changes of the window's frame come back through
 * handleFrameDidChange, which records them and may minimize the panel at a screen edge.
 * m_suppressSnapEvaluation is raised around the moves made here, so that they are not taken for
 * the user's.
 */
#include "chat/panel/ChatPanelPlacement.h"

#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelGeometry.h"
#include "chat/panel/ChatPanelWindow.h"
#include "diagnostics/AppLogger.h"
#include "platform/input/PointerScreens.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>

#include <cmath>

namespace {

namespace Geometry = ChatPanelGeometry;

const QString fractionKey = QStringLiteral("aiChatPanel.minimizedVerticalFraction");

QString oneDecimal(double value)
{
    return QString::asprintf("%.1f", value);
}

// Gives the saved launcher height as a fraction from 0 to 1, or nothing if there is no usable
// number. A stored 1.4 becomes 1.0.
std::optional<double> storedFraction(UserDefaults* defaults)
{
    if (!defaults || !defaults->contains(fractionKey))
        return std::nullopt;
    const QVariant value = defaults->value(fractionKey);
    const QMetaType::Type type = QMetaType::Type(value.typeId());
    if (type != QMetaType::Double && type != QMetaType::Float && type != QMetaType::Int && type != QMetaType::LongLong)
        return std::nullopt;
    const double number = value.toDouble();
    // Clamping would let NaN through, since its comparisons are all false.
    if (!std::isfinite(number))
        return std::nullopt;
    return std::clamp(number, 0.0, 1.0);
}

} // namespace

ChatPanelPlacement::ChatPanelPlacement(ChatPanelController& owner)
    : m_owner(owner)
    , m_minimizedVerticalFraction(storedFraction(owner.services().defaults))
{
}

void ChatPanelPlacement::log(const QString& line) const
{
    m_owner.logger().log([&] { return line; });
}

OverlayScreens ChatPanelPlacement::screensNow() const
{
    // Without a screen service the list is empty, a case handleFrameDidChange tests for.
    if (!m_owner.services().screens)
        return OverlayScreens({}, std::nullopt, 900);
    return OverlayScreens::from(*m_owner.services().screens);
}

void ChatPanelPlacement::setFrame(const QRectF& frame)
{
    // Kept before rounding and even when there is no window, so later calculations start from the
    // exact frame.
    m_panelFrame = frame;
    if (ChatPanelWindow* panel = m_owner.panel())
        panel->placeAt(screensNow().toWindowRect(frame).toRect());
}

// The tab ignores restoreExpandedFrame. For the expanded form, true brings back the remembered
// frame if there is one; otherwise the default size and origin are used.
void ChatPanelPlacement::layout(bool restoreExpandedFrame)
{
    ChatPanelWindow* panel = m_owner.panel();
    if (!panel)
        return;
    const ChatPanelModel& model = m_owner.model();
    m_suppressSnapEvaluation = true;
    const OverlayScreens screens = screensNow();
    QSizeF size = model.isMinimized() ? Geometry::minimizedSize : Geometry::expandedSize;
    if (restoreExpandedFrame && !model.isMinimized())
        size = m_expandedFrame ? m_expandedFrame->size() : Geometry::expandedSize;
    QPointF origin;
    if (model.isMinimized()) {
        // The tab goes to the screen area found from the pointer, not from where the panel last
        // stood.
        const QRectF visible = Geometry::visibleFrameAt(screens, screens.pointer(), m_panelFrame);
        origin = Geometry::launcherOrigin(visible, m_minimizedVerticalFraction);
    } else if (restoreExpandedFrame && m_expandedFrame) {
        // The screens may have changed since this frame was remembered, so its origin is fitted to
        // the present ones.
        origin = Geometry::clampedOrigin(screens, *m_expandedFrame, size, m_panelFrame);
    } else {
        origin = Geometry::defaultExpandedOrigin(screens, size);
    }
    setFrame(QRectF(origin, size));
    panel->showLauncher(model.isMinimized());
    m_suppressSnapEvaluation = false;
}

// Records the frame without moving the window; a later layout(true) applies it.
void ChatPanelPlacement::resetExpanded()
{
    m_compactFrameBeforeZoom.reset();
    m_expandedFrame = QRectF(Geometry::defaultExpandedOrigin(screensNow(), Geometry::expandedSize), Geometry::expandedSize);
}

void ChatPanelPlacement::forgetZoom()
{
    m_compactFrameBeforeZoom.reset();
}

void ChatPanelPlacement::rememberExpandedFrame()
{
    // Must run before layout places the tab, because that overwrites m_panelFrame with the tab's
    // frame.
    m_expandedFrame = m_panelFrame;
}

bool ChatPanelPlacement::isOnVisibleScreen() const
{
    return m_owner.panel() && m_panelFrame && Geometry::isOnVisibleScreen(screensNow(), *m_panelFrame);
}

void ChatPanelPlacement::toggleZoom()
{
    ChatPanelModel& model = m_owner.model();
    if (!m_owner.panel() || model.isMinimized() || !m_panelFrame)
        return;
    // Read before the resize, which can itself change how near the history is to its bottom.
    const bool pin = model.historyIsNearBottom;
    const OverlayScreens screens = screensNow();
    if (model.isZoomed()) {
        // The compact frame can be missing while zoomed, as forgetZoom drops it; the default frame
        // stands in.
        QRectF target = m_compactFrameBeforeZoom.value_or(
            QRectF(Geometry::defaultExpandedOrigin(screens, Geometry::expandedSize), Geometry::expandedSize));
        // With y growing upwards, the corner QRectF calls top left is the lower left one on the
        // screen. Moving it keeps the size.
        target.moveTopLeft(Geometry::clampedOrigin(screens, target, target.size(), m_panelFrame));
        m_suppressSnapEvaluation = true;
        setFrame(target);
        m_suppressSnapEvaluation = false;
        // The restored frame is also the one to expand to later; otherwise leaving the tab would
        // bring back the zoomed size.
        m_expandedFrame = m_panelFrame;
        m_compactFrameBeforeZoom.reset();
        model.setIsZoomed(false);
        if (pin)
            m_owner.requestHistoryScrollToBottom(QStringLiteral("zoomRestore"));
        log(QStringLiteral("aiChatPanel zoom restore width=%1 height=%2")
                .arg(qint64(target.width()))
                .arg(qint64(target.height())));
        return;
    }
    // Saved before setFrame replaces m_panelFrame with the zoomed frame.
    m_compactFrameBeforeZoom = m_panelFrame;
    const QRectF visible = Geometry::visibleFrameAt(screens, m_panelFrame->center(), m_panelFrame);
    const QRectF target = Geometry::zoomedFrame(visible);
    model.setIsZoomed(true);
    m_suppressSnapEvaluation = true;
    setFrame(target);
    m_suppressSnapEvaluation = false;
    m_expandedFrame = m_panelFrame;
    if (pin)
        m_owner.requestHistoryScrollToBottom(QStringLiteral("zoomExpand"));
    log(QStringLiteral("aiChatPanel zoom expand width=%1 height=%2")
            .arg(qint64(target.width()))
            .arg(qint64(target.height())));
}

void ChatPanelPlacement::finishLauncherDrag()
{
    if (!m_owner.panel() || !m_owner.model().isMinimized() || !m_panelFrame)
        return;
    const OverlayScreens screens = screensNow();
    const QRectF visible = Geometry::visibleFrameAt(screens, m_panelFrame->center(), m_panelFrame);
    const double fraction = Geometry::launcherFraction(visible, m_panelFrame->y());
    m_minimizedVerticalFraction = fraction;
    // Written as a double, a type storedFraction accepts at the next start. Without a settings
    // store the fraction lasts as long as this object.
    if (UserDefaults* defaults = m_owner.services().defaults)
        defaults->setValue(fractionKey, fraction);
    log(QStringLiteral("aiChatPanel launcherDrag finished y=%1 fraction=%2")
            .arg(qint64(std::lround(m_panelFrame->y())))
            .arg(QString::asprintf("%.3f", fraction)));
}

QRect ChatPanelPlacement::launcherDragVisibleFrame(const QRect& startFrame) const
{
    const OverlayScreens screens = screensNow();
    // The drag works in window coordinates and the geometry in y-up ones, so the frame is
    // converted on the way in and the result on the way out.
    const QRectF start = screens.fromWindowRect(QRectF(startFrame));
    return screens.toWindowRect(Geometry::visibleFrameAt(screens, start.center(), m_panelFrame)).toRect();
}

void ChatPanelPlacement::handleFrameDidChange(const QRectF& frame)
{
    if (m_suppressSnapEvaluation)
        return;
    // Recorded before the checks below, so that a dragged tab's position is known to
    // finishLauncherDrag. The frame must already be in y-up coordinates.
    m_panelFrame = frame;
    if (!m_owner.isVisible() || m_owner.model().isMinimized())
        return;
    const OverlayScreens screens = screensNow();
    if (screens.screens().isEmpty())
        return;
    const QRectF visible = Geometry::visibleFrameAt(screens, frame.center(), frame);
    const Geometry::EdgeSnap snap = Geometry::edgeSnap(visible, frame);
    if (!snap.snaps)
        return;
    const auto& leftButtonDown = m_owner.services().leftButtonDown;
    // A supplied probe takes precedence over Qt's own view of the buttons.
    const bool dragging = leftButtonDown ? leftButtonDown() : bool(QGuiApplication::mouseButtons() & Qt::LeftButton);
    // A held left button is the sign of a user's drag. A frame past the threshold without it is
    // logged and left alone.
    if (dragging) {
        log(QStringLiteral("aiChatPanel snapToEdge distance=%1 hiddenWidth=%2 hiddenThreshold=%3 threshold=%4 "
                           "frameMaxX=%5 screenMaxX=%6")
                .arg(oneDecimal(snap.distance), oneDecimal(snap.hiddenWidth), oneDecimal(snap.hiddenThreshold),
                     oneDecimal(snap.threshold))
                .arg(qint64(frame.right()))
                .arg(qint64(visible.right())));
        m_owner.minimize(QStringLiteral("edgeSnap"));
    } else {
        log(QStringLiteral("aiChatPanel snapSkipped reason=programmaticFrameChange distance=%1 hiddenWidth=%2")
                .arg(oneDecimal(snap.distance), oneDecimal(snap.hiddenWidth)));
    }
}
