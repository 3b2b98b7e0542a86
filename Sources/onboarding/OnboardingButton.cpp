/*
 * Draws a capsule button entirely by itself from the feedback state its base class reports. The
 * compact flag picks the metrics for both the font and the size hint, so the two stay in step.
 */
#include "onboarding/OnboardingButton.h"

#include <QPainter>
#include <QPainterPath>

namespace {

struct Metrics {
    int fontPixels;
    int horizontal;
    int vertical;
};

Metrics metricsFor(bool compact)
{
    return compact ? Metrics {12, 14, 9} : Metrics {14, 22, 12};
}

} // namespace

OnboardingButton::OnboardingButton(const QString& text, bool primary, bool compact, QWidget* parent)
    : FeedbackButton(text, Appearance::plain, parent)
    , m_primary(primary)
    , m_compact(compact)
{
    QFont face = font();
    face.setPixelSize(metricsFor(compact).fontPixels);
    face.setWeight(QFont::Medium);
    setFont(face);
    // With a fixed policy, layouts give the button exactly its sizeHint().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

double OnboardingButton::drawnOpacity() const
{
    // Tested first, so a disabled button under the pointer stays at 0.35.
    if (!isEnabled())
        return 0.35;
    return hovering() ? 0.82 : 1.0;
}

QSize OnboardingButton::sizeHint() const
{
    const Metrics metrics = metricsFor(m_compact);
    const QFontMetrics font = fontMetrics();
    // The padding counts on both sides: a compact text 60 wide and 15 high gives 88 by 33.
    return {font.horizontalAdvance(text()) + 2 * metrics.horizontal, font.height() + 2 * metrics.vertical};
}

void OnboardingButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    const Look look = shownLook();
    if (look.scale != 1.0) {
        const QPointF centre = QRectF(rect()).center();
        // Moving the origin to the centre and back makes the button shrink or grow in place rather
        // than towards its top-left corner.
        painter.translate(centre);
        painter.scale(look.scale, look.scale);
        painter.translate(-centre);
    }
    // Half a pixel in on each side keeps the one-pixel border, which straddles the path, inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(box, radius, radius);
    painter.fillPath(capsule, m_primary ? QColor(Qt::black) : QColor(Qt::white));
    if (!m_primary) {
        painter.setPen(QPen(QColor(0, 0, 0, 38), 1));
        painter.drawPath(capsule);
    }
    painter.setPen(m_primary ? QColor(Qt::white) : QColor(Qt::black));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (isEnabled() && look.fill > 0) {
        // The shared hover and press overlay, kept inside the capsule; light over black.
        QColor overlay = m_primary ? QColor(Qt::white) : QColor(Qt::black);
        overlay.setAlphaF(float(look.fill));
        painter.fillPath(capsule, overlay);
    }
}
