/*
 * Draws the looping picture from the wall clock: each paint turns the current time into a phase of
 * the cycle, and frameAt() turns the phase into a position and an opacity. The timer only asks for
 * repaints and holds no animation state, so stopping and starting it needs no bookkeeping.
 */
#include "onboarding/permissions/PermissionDragDemonstration.h"

#include "platform/MotionPreference.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
constexpr double cycleSeconds = 2.8;
}

PermissionDragDemonstration::PermissionDragDemonstration(QIcon icon, MotionPreference* motion, QWidget* parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_motion(motion)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Integer division gives 33 ms. A late tick makes the picture skip ahead, not run slower.
    m_timer.setInterval(1000 / 30);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void PermissionDragDemonstration::setActive(bool active)
{
    m_active = active;
    updateTimer();
}

bool PermissionDragDemonstration::reduceMotion() const
{
    // Without a preference object, motion is allowed.
    return m_motion && m_motion->reduceMotion();
}

void PermissionDragDemonstration::updateTimer()
{
    if (m_active && !reduceMotion())
        m_timer.start();
    else
        m_timer.stop();
}

PermissionDragDemonstration::Frame PermissionDragDemonstration::frameAt(double phase, bool reduceMotion)
{
    // The group rests until phase 0.12, rises until 0.77 and then stays up. At phase 0.445 u is
    // 0.5, eased is 0.5 and the centre is at y 28.
    const double u = reduceMotion ? 0.45 : std::clamp((phase - 0.12) / 0.65, 0.0, 1.0);
    const double eased = u * u * (3 - 2 * u);
    // Fades out over the last fifth: phase 0.9 gives 0.5.
    const double opacity = reduceMotion || phase < 0.8 ? 1.0 : std::max((1 - phase) / 0.2, 0.0);
    return {QPointF(24, 46 - 36 * eased), opacity};
}

void PermissionDragDemonstration::paintEvent(QPaintEvent*)
{
    const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double phase = std::fmod(seconds, cycleSeconds) / cycleSeconds;
    const Frame frame = frameAt(phase, reduceMotion());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 56-point drawing, scaled by 0.72 into the widget.
    const double scale = std::min(width(), height()) / 56.0;
    // The shorter side sets the scale; the room left on the longer side is split evenly.
    painter.translate((width() - 56 * scale) / 2, (height() - 56 * scale) / 2);
    painter.scale(scale, scale);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    // The list at the top, the way up beneath it.
    painter.setPen(QPen(secondary, 1.5));
    painter.drawRoundedRect(QRectF(13, 2, 22, 16), 3, 3);
    for (int line = 0; line < 3; ++line)
        painter.drawLine(QPointF(17, 6.5 + line * 4), QPointF(31, 6.5 + line * 4));
    painter.drawLine(QPointF(24, 35), QPointF(24, 25));
    painter.drawLine(QPointF(24, 25), QPointF(21, 28));
    painter.drawLine(QPointF(24, 25), QPointF(27, 28));
    // From here on only the moving group fades; the list and arrow are already drawn.
    painter.setOpacity(frame.opacity);
    const QRectF iconRect(frame.groupCentre - QPointF(10, 10), QSizeF(20, 20));
    m_icon.paint(&painter, iconRect.toRect());
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(frame.groupCentre + QPointF(11, 10), 4, 4);
}
