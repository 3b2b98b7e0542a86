/*
 * Paints a capsule-shaped button by hand and drives its look from a few members that timers,
 * signals and events change. Hover events run an animation whose value feeds both the shadow and a
 * white wash; pressing sets a flag that outlasts the release for a moment; a repeating timer turns
 * the spinner. Each change ends in update() or in a repaint the base class triggers, and
 * paintEvent() reads the members without changing them.
 */
#include "account/AccountLoginButton.h"

#include "account/AccountStyle.h"
#include "account/ActivitySpinner.h"
#include "account/GoogleSignInMark.h"
#include "configuration/FeedbackButton.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int horizontalPadding = 20;
constexpr int buttonHeight = 52;
constexpr int iconDisc = 30;
constexpr int spacing = 12;

using AccountStyle::brandBlue;

} // namespace

AccountLoginButton::AccountLoginButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_shadow(new QGraphicsDropShadowEffect(this))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    setFont(titleFont);

    m_shadow->setOffset(0, 5);
    setGraphicsEffect(m_shadow);
    // 30 degrees every 33 ms makes twelve steps, about 0.4 s, for a full turn.
    m_spin.setInterval(33);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
    m_linger.setSingleShot(true);
    // Keeps the pressed look for 140 ms after release, so that a very quick click is still seen.
    m_linger.setInterval(140);
    connect(&m_linger, &QTimer::timeout, this, [this] {
        m_lingering = false;
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] {
        // Stops the countdown of an earlier click, which would otherwise end the pressed look in
        // the middle of this press.
        m_linger.stop();
        m_lingering = true;
    });
    connect(this, &QAbstractButton::released, this, [this] { m_linger.start(); });
    m_hoverAnimation.setDuration(120);
    m_hoverAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hoverAmount = value.toDouble();
        updateShadow();
        update();
    });
    // Sets the resting shadow, since the animation has not reported a value yet.
    updateShadow();
}

void AccountLoginButton::setShowsSpinner(bool spinner)
{
    if (spinner == m_spinner)
        return;
    m_spinner = spinner;
    if (spinner)
        m_spin.start();
    else
        m_spin.stop();
    update();
}

double AccountLoginButton::pressedScale() const
{
    return FeedbackButton::reducesMotion() ? 1.0 : 0.97;
}

QSize AccountLoginButton::sizeHint() const
{
    // A title 100 px wide gives 30 + 12 + 100 + 40 = 182 px.
    return {iconDisc + spacing + fontMetrics().horizontalAdvance(text()) + 2 * horizontalPadding, buttonHeight};
}

QSize AccountLoginButton::minimumSizeHint() const
{
    // The title is not counted, so a layout may make the button narrower than its text;
    // paintEvent() then elides it.
    return {iconDisc + 2 * horizontalPadding, buttonHeight};
}

void AccountLoginButton::updateShadow()
{
    QColor color = brandBlue;
    // A disabled button keeps the effect but draws its shadow fully transparent.
    color.setAlphaF(isEnabled() ? 0.18f : 0.0f);
    m_shadow->setColor(color);
    // The blur radius runs from 20 at rest to 28 when fully hovered.
    m_shadow->setBlurRadius(2 * (10 + 4 * m_hoverAmount));
}

void AccountLoginButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.68);
    const bool pressedLook = isEnabled() && (isDown() || m_lingering);
    // The half-pixel inset keeps the antialiased edge inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (pressedLook && pressedScale() != 1.0) {
        // Moving the centre to the origin and back makes the capsule shrink evenly towards its
        // middle.
        painter.translate(box.center());
        painter.scale(pressedScale(), pressedScale());
        painter.translate(-box.center());
    }
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    QLinearGradient fill(box.topLeft(), box.topRight());
    fill.setColorAt(0, QColor::fromRgbF(0.12f, 0.36f, 0.76f));
    fill.setColorAt(1, QColor::fromRgbF(0.055f, 0.45f, 0.56f));
    painter.fillPath(capsule, fill);
    // The wash reaches 10% white at full hover and is left out while the button is held down.
    if (!isDown() && m_hoverAmount > 0)
        painter.fillPath(capsule, QColor::fromRgbF(1, 1, 1, float(0.1 * m_hoverAmount)));

    // Icon and title, centred together.
    const QFontMetricsF metrics(font());
    // In a button 300 px wide the box is 299, leaving 299 - 40 - 30 - 12 = 217 px for text. A 100
    // px title fits, the group is 142 px wide and starts at 150 - 71 = 79.
    const double textWidth = std::min(metrics.horizontalAdvance(text()), box.width() - 2 * horizontalPadding - iconDisc - spacing);
    const double total = iconDisc + spacing + textWidth;
    const double left = box.center().x() - total / 2;
    const QRectF disc(left, box.center().y() - iconDisc / 2.0, iconDisc, iconDisc);
    if (m_spinner) {
        ActivitySpinner::paint(painter, disc.adjusted(7, 7, -7, -7), Qt::white, m_angle);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(disc);
        GoogleSignInMark::paint(painter, disc.adjusted(5, 5, -5, -5));
    }
    painter.setPen(Qt::white);
    // The spare pixel keeps rounding from eliding a title that just fits.
    painter.drawText(QRectF(disc.right() + spacing, box.top(), textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(text(), Qt::ElideRight, textWidth + 1));

    if (pressedLook) {
        // The shared press overlay, kept inside the capsule.
        QColor overlay = palette().color(QPalette::WindowText);
        overlay.setAlphaF(0.14f);
        painter.fillPath(capsule, overlay);
    }
}

void AccountLoginButton::enterEvent(QEnterEvent* event)
{
    // Restarting from the current amount avoids a jump when the pointer turns back early: entering
    // at 0.4 continues from 0.4.
    m_hoverAnimation.stop();
    m_hoverAnimation.setStartValue(m_hoverAmount);
    m_hoverAnimation.setEndValue(1.0);
    m_hoverAnimation.start();
    QAbstractButton::enterEvent(event);
}

void AccountLoginButton::leaveEvent(QEvent* event)
{
    m_hoverAnimation.stop();
    m_hoverAnimation.setStartValue(m_hoverAmount);
    m_hoverAnimation.setEndValue(0.0);
    m_hoverAnimation.start();
    QAbstractButton::leaveEvent(event);
}

void AccountLoginButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Disabling in the middle of a press may bring no released signal, so the flag is cleared
        // here and not left to m_linger.
        if (!isEnabled())
            m_lingering = false;
        updateShadow();
    }
    QAbstractButton::changeEvent(event);
}
