/*
 * Draws a push button that eases between resting, hover and pressed looks and keeps the pressed
 * look briefly after release. Mouse, enabled and timer events only change flags; refreshLook()
 * then derives the target look from them and starts the ease, whose ticks update the look that
 * paintEvent() draws. A flag changed without refreshLook() would not show. The motion preference
 * is shared by all buttons and can switch the easing off.
 */
#include "configuration/FeedbackButton.h"

#include "platform/MainTimers.h"
#include "platform/MotionPreference.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {

constexpr int leadingGap = 6;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// One preference for the whole process, created empty on first use. While it is empty,
// reducesMotion() answers false.
std::shared_ptr<MotionPreference>& sharedMotion()
{
    static std::shared_ptr<MotionPreference> preference;
    return preference;
}

} // namespace

FeedbackButton::FeedbackButton(const QString& text, Appearance appearance, QWidget* parent)
    : QPushButton(text, parent)
    , m_appearance(appearance)
    , m_timers(&MainTimers::eventLoop())
    , m_ease(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_Hover);
    setFlat(true);
    updateCursor();
    // The animation runs from 0 to 1 as mere progress; the handler below mixes the looks. Halfway
    // in eased value, a scale going from 1 to 0.97 stands at 0.985.
    m_ease->setStartValue(0.0);
    m_ease->setEndValue(1.0);
    m_ease->setDuration(easeMs);
    m_ease->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_ease, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        const auto mix = [t](double from, double to) { return from + (to - from) * t; };
        m_shown = {mix(m_from.fill, m_target.fill), mix(m_from.border, m_target.border), mix(m_from.scale, m_target.scale)};
        update();
    });
    connect(this, &QPushButton::pressed, this, [this] {
        // A new number makes a pending linger timer of an earlier click void. Lingering starts
        // with the press, so the look does not drop when isDown() turns false on release.
        ++m_pressGeneration;
        m_lingering = isEnabled();
        refreshLook();
    });
    connect(this, &QPushButton::released, this, [this] {
        // Press gives number 1 and release 2, which the timer remembers. A second press makes it
        // 3, so the first timer finds a different number and leaves the look alone.
        const quint64 generation = ++m_pressGeneration;
        m_timers->after(std::chrono::milliseconds(lingerMs), this, [this, generation] {
            // A press since then keeps the pressed look: no flicker between two clicks.
            if (generation != m_pressGeneration)
                return;
            m_lingering = false;
            refreshLook();
        });
        refreshLook();
    });
}

void FeedbackButton::setMotionPreference(std::shared_ptr<MotionPreference> preference)
{
    // Nothing is repainted here; a button reads the new preference when its look is next
    // refreshed.
    sharedMotion() = std::move(preference);
}

void FeedbackButton::setControlSize(ControlSize size)
{
    m_controlSize = size;
    updateGeometry();
    update();
}

void FeedbackButton::setDestructive(bool destructive)
{
    m_destructive = destructive;
    update();
}

void FeedbackButton::setNativeCursor(bool native)
{
    m_nativeCursor = native;
    updateCursor();
}

void FeedbackButton::setSecondary(bool secondary)
{
    m_secondary = secondary;
    update();
}

void FeedbackButton::setLeadingPainter(std::function<void(QPainter&, const QRectF&)> painter, int size)
{
    m_leading = std::move(painter);
    // A size of zero or less means the current font height, and an empty painter removes the
    // icon's space. sizeHint() and paintEvent() both rely on this number. The painter function is
    // kept, so what it captures must live as long as it can be called.
    m_leadingSize = m_leading ? (size > 0 ? size : fontMetrics().height()) : 0;
    updateGeometry();
    update();
}

bool FeedbackButton::showsPressedLook() const
{
    return isEnabled() && (isDown() || m_lingering);
}

std::shared_ptr<MotionPreference> FeedbackButton::motionPreference()
{
    return sharedMotion();
}

bool FeedbackButton::reducesMotion()
{
    const auto& motion = sharedMotion();
    return motion && motion->reduceMotion();
}

double FeedbackButton::pressedScale() const
{
    return reducesMotion() ? 1.0 : 0.97;
}

bool FeedbackButton::isEasing() const
{
    return m_ease->state() == QAbstractAnimation::Running;
}

FeedbackButton::Look FeedbackButton::targetLook() const
{
    if (showsPressedLook())
        return {0.14, 0.18, pressedScale()};
    if (isEnabled() && m_hovering)
        return {0.06, 0, 1};
    return {};
}

// Moves the shown look towards the one that the flags call for, or sets it at once when `snap` is
// true or motion is reduced.
void FeedbackButton::refreshLook(bool snap)
{
    const Look target = targetLook();
    // Without this return, a refresh with an unchanged target would restart a running ease. If the
    // target is unchanged but was never reached and nothing runs, the method goes on.
    if (target == m_target && (isEasing() || m_shown == target))
        return;
    m_target = target;
    m_ease->stop();
    if (snap || reducesMotion()) {
        m_shown = target;
    } else {
        // Starting from what is shown now, not from the old target, avoids a jump when the pointer
        // leaves in the middle of an ease.
        m_from = m_shown;
        m_ease->start();
    }
    update();
}

QMargins FeedbackButton::padding() const
{
    if (m_appearance == Appearance::plain)
        return {};
    switch (m_controlSize) {
    case ControlSize::mini: return {8, 3, 8, 3};
    case ControlSize::small: return {10, 5, 10, 5};
    case ControlSize::large: return {14, 8, 14, 8};
    case ControlSize::regular:
    case ControlSize::extraLarge: break;
    }
    return {12, 6, 12, 6};
}

QColor FeedbackButton::labelColor() const
{
    // Prominent comes first, so a destructive prominent button still has a white label on its
    // highlight fill.
    if (m_appearance == Appearance::prominent)
        return Qt::white;
    if (m_destructive)
        return QColor(Qt::red);
    if (m_secondary)
        return palette().color(QPalette::PlaceholderText);
    return palette().color(QPalette::WindowText);
}

// At regular size, text 40 wide, a 16 pixel icon and a font height of 16 give 40 + 16 + 6 + 24 =
// 86 by 16 + 12 = 28. paintEvent() has to use the same gap and padding, or the content would not
// fit.
QSize FeedbackButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    int width = metrics.horizontalAdvance(text());
    if (m_leadingSize > 0)
        width += m_leadingSize + (text().isEmpty() ? 0 : leadingGap);
    const int height = std::max(metrics.height(), m_leadingSize);
    const QMargins pad = padding();
    return {width + pad.left() + pad.right(), height + pad.top() + pad.bottom()};
}

void FeedbackButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    const Look look = m_shown;
    if (look.scale != 1.0) {
        const QPointF centre = QRectF(rect()).center();
        // Moving the centre to the origin and back makes the button shrink around its middle;
        // scaling alone would pull it to the top left corner.
        painter.translate(centre);
        painter.scale(look.scale, look.scale);
        painter.translate(-centre);
    }
    const QColor primary = palette().color(QPalette::WindowText);
    // The half pixel inset centres a one pixel outline on whole pixels, inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_appearance != Appearance::plain) {
        QPainterPath shape;
        shape.addRoundedRect(box, 8, 8);
        // A bordered button is filled like an input field, not like the window: on the
        // desktop's grey window colour a grey fill would read as disabled.
        painter.fillPath(shape, m_appearance == Appearance::prominent ? palette().color(QPalette::Highlight)
                                                                      : palette().color(QPalette::Base));
        painter.setPen(QPen(withAlpha(primary, 0.12), 1));
        painter.drawPath(shape);
    }

    const QColor label = labelColor();
    const QRectF content = QRectF(rect()).marginsRemoved(QMarginsF(padding()));
    const QFontMetricsF metrics(font());
    const double textWidth = metrics.horizontalAdvance(text());
    const double gap = m_leadingSize > 0 && !text().isEmpty() ? leadingGap : 0;
    const double total = textWidth + (m_leadingSize > 0 ? m_leadingSize + gap : 0);
    // Icon, gap and text are centred as one group, so x is the left edge of that group.
    double x = content.center().x() - total / 2;
    if (m_leading) {
        const QRectF icon(x, content.center().y() - m_leadingSize / 2.0, m_leadingSize, m_leadingSize);
        // Save and restore keep the pen, transform or clip set by the icon painter from reaching
        // the text.
        painter.save();
        painter.setPen(label);
        m_leading(painter, icon);
        painter.restore();
        x += m_leadingSize + gap;
    }
    painter.setPen(label);
    painter.drawText(QRectF(x, content.top(), textWidth + 1, content.height()), Qt::AlignVCenter | Qt::AlignLeft, text());

    // Drawn last, so the tint also covers the label. On hover the target border is 0, which leaves
    // a fill without an outline.
    if (isEnabled() && (look.fill > 0 || look.border > 0)) {
        QPainterPath overlay;
        overlay.addRoundedRect(box, 7, 7);
        painter.fillPath(overlay, withAlpha(primary, look.fill));
        if (look.border > 0) {
            painter.setPen(QPen(withAlpha(primary, look.border), 1));
            painter.drawPath(overlay);
        }
    }
}

void FeedbackButton::enterEvent(QEnterEvent* event)
{
    // Entering a disabled button does not count as hovering; if it is enabled under the pointer,
    // the hover look waits for the next enter event.
    m_hovering = isEnabled();
    refreshLook();
    QPushButton::enterEvent(event);
}

void FeedbackButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    refreshLook();
    QPushButton::leaveEvent(event);
}

void FeedbackButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A disabled button forgets hover and linger, and shows the ordinary cursor.
        if (!isEnabled()) {
            // The flags must be cleared before refreshLook(), which derives the target from them.
            // The new number also voids a linger timer that is still running.
            m_hovering = false;
            m_lingering = false;
            ++m_pressGeneration;
        }
        // A disabled button drops its overlay at once.
        refreshLook(!isEnabled());
        updateCursor();
    } else if (event->type() == QEvent::FontChange) {
        // Only a button with an icon asks for a new layout here; the base class gets the event in
        // either case.
        if (m_leadingSize > 0)
            updateGeometry();
    }
    QPushButton::changeEvent(event);
}

void FeedbackButton::updateCursor()
{
    if (isEnabled() && !m_nativeCursor)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}
