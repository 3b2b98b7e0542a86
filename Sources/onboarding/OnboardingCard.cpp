/*
 * Paints a rounded box behind its child widgets; the setters store a value and ask for a repaint.
 */
#include "onboarding/OnboardingCard.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

OnboardingCard::OnboardingCard(const QColor& fill, double radius, QWidget* parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_radius(radius)
{
}

void OnboardingCard::setOutline(const QColor& colour, double width)
{
    m_outline = colour;
    m_outlineWidth = width;
    update();
}

void OnboardingCard::setFill(const QColor& fill)
{
    m_fill = fill;
    update();
}

void OnboardingCard::addShadow()
{
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 15));
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 10);
    // The widget takes ownership of the effect and deletes an earlier one, so a second call
    // replaces the shadow.
    setGraphicsEffect(shadow);
}

void OnboardingCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen straddles the path, so a 2-wide outline needs the box 1 further in to avoid being
    // clipped at the edge.
    const double inset = m_outlineWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(box, m_radius, m_radius);
    painter.fillPath(shape, m_fill);
    if (m_outlineWidth > 0) {
        painter.setPen(QPen(m_outline, m_outlineWidth));
        painter.drawPath(shape);
    }
}
