/*
 * Draws a three-quarter arc that a timer turns step by step while the widget is shown; `paint`
 * uses no member state, so another widget can draw the same arc at an angle of its own.
 */
#include "account/ActivitySpinner.h"

ActivitySpinner::ActivitySpinner(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees, 33 ms apart, make one turn in about 0.4 s.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void ActivitySpinner::paint(QPainter& painter, const QRectF& rect, const QColor& color, int angle)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = std::max(1.5, rect.width() / 8);
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF arc = rect.adjusted(width, width, -width, -width);
    // Qt counts angles counter-clockwise, so the minus sign makes the arc turn clockwise.
    painter.drawArc(arc, -angle * 16, 270 * 16);
    painter.restore();
}

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), palette().color(QPalette::PlaceholderText), m_angle);
}

void ActivitySpinner::showEvent(QShowEvent* event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void ActivitySpinner::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
