/*
 * Draws a three-quarter arc that a timer turns by 30 degrees every 80 ms, with the timer started
 * and stopped by the show and hide events.
 */
#include "onboarding/OnboardingSpinner.h"

#include <QPainter>
#include <QTimer>

OnboardingSpinner::OnboardingSpinner(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(16, 16);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps make a full turn, about 960 ms; the remainder keeps the angle within 0 to
        // 330.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void OnboardingSpinner::showEvent(QShowEvent* event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void OnboardingSpinner::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

void OnboardingSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 140), 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // drawArc counts in sixteenths of a degree, counter-clockwise, so the negated start angle
    // makes the arc turn clockwise.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}
