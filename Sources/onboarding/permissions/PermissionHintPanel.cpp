/*
 * Paints a small rounded bubble with a translated label and a right-pointing hand. setLabel()
 * fixes the width from the measured text, and paintEvent() divides that width again, so the
 * margins in the two belong together.
 */
#include "onboarding/permissions/PermissionHintPanel.h"

#include "configuration/L10n.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

PermissionHintPanel::PermissionHintPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
                          | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("permissionHintPanel"));
    setFixedSize(104, 42);
}

QFont PermissionHintPanel::labelFont() const
{
    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The label is translated on every paint but measured only here, so a change of language needs
// another call to fit the width.
void PermissionHintPanel::setLabel(const QString& source)
{
    m_source = source;
    const double text = QFontMetricsF(labelFont()).horizontalAdvance(L10n::text(source));
    // Painting uses 13 pixels for margins and 30 for the hand, which leaves the text 3 spare of
    // the 46. A text 80 wide gives 126; one 50 wide would give 96 and is raised to 104.
    setFixedSize(int(std::ceil(std::max(text + 46, 104.0))), 42);
    update();
}

void PermissionHintPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath background;
    background.addRoundedRect(bounds, 10, 10);
    painter.fillPath(background, palette().color(QPalette::Window));
    const QColor accent = palette().color(QPalette::Highlight);
    painter.setPen(accent);
    painter.setFont(labelFont());
    const QRectF content = bounds.adjusted(6, 6, -6, -6);
    const QRectF handArea(content.right() - 25, content.top(), 25, content.height());
    painter.drawText(QRectF(content.left(), content.top(), content.width() - 30, content.height()),
                     Qt::AlignRight | Qt::AlignVCenter, L10n::text(m_source));
    // A hand pointing right, drawn: an arrow with a short cuff.
    const QPointF tip(handArea.right(), handArea.center().y());
    // All points are offsets from the tip. The shape reaches 22 pixels to the left and 7 up and
    // down, which fits the 25-pixel hand area.
    QPainterPath hand;
    hand.moveTo(tip);
    hand.lineTo(tip + QPointF(-10, -7));
    hand.lineTo(tip + QPointF(-10, -3));
    hand.lineTo(tip + QPointF(-22, -3));
    hand.lineTo(tip + QPointF(-22, 3));
    hand.lineTo(tip + QPointF(-10, 3));
    hand.lineTo(tip + QPointF(-10, 7));
    hand.closeSubpath();
    painter.fillPath(hand, accent);
}
