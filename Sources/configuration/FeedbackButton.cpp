#include "configuration/FeedbackButton.h"

#include "platform/MainTimers.h"
#include "platform/MotionPreference.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int leadingGap = 6;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

std::shared_ptr<MotionPreference>& motionPreference()
{
    static std::shared_ptr<MotionPreference> preference;
    return preference;
}

} // namespace

FeedbackButton::FeedbackButton(const QString& text, Appearance appearance, QWidget* parent)
    : QPushButton(text, parent)
    , m_appearance(appearance)
    , m_timers(&MainTimers::eventLoop())
{
    setAttribute(Qt::WA_Hover);
    setFlat(true);
    updateCursor();
    connect(this, &QPushButton::pressed, this, [this] {
        ++m_pressGeneration;
        m_lingering = isEnabled();
        update();
    });
    connect(this, &QPushButton::released, this, [this] {
        const quint64 generation = ++m_pressGeneration;
        m_timers->after(std::chrono::milliseconds(lingerMs), this, [this, generation] {
            // A press since then keeps the pressed look: no flicker between two clicks.
            if (generation != m_pressGeneration)
                return;
            m_lingering = false;
            update();
        });
        update();
    });
}

void FeedbackButton::setMotionPreference(std::shared_ptr<MotionPreference> preference)
{
    motionPreference() = std::move(preference);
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
    m_leadingSize = m_leading ? (size > 0 ? size : fontMetrics().height()) : 0;
    updateGeometry();
    update();
}

bool FeedbackButton::showsPressedLook() const
{
    return isEnabled() && (isDown() || m_lingering);
}

double FeedbackButton::pressedScale() const
{
    const auto& motion = motionPreference();
    return motion && motion->reduceMotion() ? 1.0 : 0.97;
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
    if (m_appearance == Appearance::prominent)
        return Qt::white;
    if (m_destructive)
        return QColor(Qt::red);
    if (m_secondary)
        return palette().color(QPalette::PlaceholderText);
    return palette().color(QPalette::WindowText);
}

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
    const bool pressedLook = showsPressedLook();
    if (pressedLook) {
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(pressedScale(), pressedScale());
        painter.translate(-centre);
    }
    const QColor primary = palette().color(QPalette::WindowText);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_appearance != Appearance::plain) {
        QPainterPath shape;
        shape.addRoundedRect(box, 8, 8);
        painter.fillPath(shape, m_appearance == Appearance::prominent ? palette().color(QPalette::Highlight)
                                                                      : palette().color(QPalette::Button));
        painter.setPen(QPen(withAlpha(primary, 0.12), 1));
        painter.drawPath(shape);
    }

    const QColor label = labelColor();
    const QRectF content = QRectF(rect()).marginsRemoved(QMarginsF(padding()));
    const QFontMetricsF metrics(font());
    const double textWidth = metrics.horizontalAdvance(text());
    const double gap = m_leadingSize > 0 && !text().isEmpty() ? leadingGap : 0;
    const double total = textWidth + (m_leadingSize > 0 ? m_leadingSize + gap : 0);
    double x = content.center().x() - total / 2;
    if (m_leading) {
        const QRectF icon(x, content.center().y() - m_leadingSize / 2.0, m_leadingSize, m_leadingSize);
        painter.save();
        painter.setPen(label);
        m_leading(painter, icon);
        painter.restore();
        x += m_leadingSize + gap;
    }
    painter.setPen(label);
    painter.drawText(QRectF(x, content.top(), textWidth + 1, content.height()), Qt::AlignVCenter | Qt::AlignLeft, text());

    if (isEnabled() && (pressedLook || m_hovering)) {
        QPainterPath overlay;
        overlay.addRoundedRect(box, 7, 7);
        painter.fillPath(overlay, withAlpha(primary, pressedLook ? 0.14 : 0.06));
        if (pressedLook) {
            painter.setPen(QPen(withAlpha(primary, 0.18), 1));
            painter.drawPath(overlay);
        }
    }
}

void FeedbackButton::enterEvent(QEnterEvent* event)
{
    m_hovering = isEnabled();
    update();
    QPushButton::enterEvent(event);
}

void FeedbackButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QPushButton::leaveEvent(event);
}

void FeedbackButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A disabled button forgets hover and linger, and shows the ordinary cursor.
        if (!isEnabled()) {
            m_hovering = false;
            m_lingering = false;
            ++m_pressGeneration;
        }
        updateCursor();
    } else if (event->type() == QEvent::FontChange) {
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
