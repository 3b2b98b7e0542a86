/*
 * Paints a push button entirely by itself and uses QPushButton for input and signals. The pressed
 * look depends on the button being down or on `m_lingering`, which is set by a press and cleared
 * by a timer started at the release. Hover, linger, enabled state and palette are read afresh in
 * `paintEvent`, so the handlers only change a flag and ask for an update. `sizeHint` and
 * `paintEvent` share the same padding and icon measures and must stay in step.
 */
#include "account/FeedbackButton.h"

#include "account/AccountStyle.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int lingerMs = 140;
constexpr int leadingGap = 6;

using AccountStyle::withAlpha;

} // namespace

FeedbackButton::FeedbackButton(const QString& text, Appearance appearance, QWidget* parent)
    : QPushButton(text, parent)
    , m_appearance(appearance)
{
    setAttribute(Qt::WA_Hover);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    m_linger.setSingleShot(true);
    m_linger.setInterval(lingerMs);
    connect(&m_linger, &QTimer::timeout, this, [this] {
        m_lingering = false;
        update();
    });
    connect(this, &QPushButton::pressed, this, [this] {
        // Stops a timer left from an earlier release. Otherwise, with a release at 0 ms and a new
        // press at 100 ms, it would fire at 140 ms and clear the flag, and the second release
        // would not linger.
        m_linger.stop();
        m_lingering = true;
        update();
    });
    connect(this, &QPushButton::released, this, [this] {
        m_linger.start();
        update();
    });
}

void FeedbackButton::setSecondary(bool secondary)
{
    m_secondary = secondary;
    update();
}

void FeedbackButton::setLeadingPainter(std::function<void(QPainter&, const QRectF&)> painter, int size)
{
    m_leading = std::move(painter);
    // Without a size the icon takes the height of the current font; an empty function sets 0,
    // which removes the icon's room from `sizeHint` as well.
    m_leadingSize = m_leading ? (size > 0 ? size : fontMetrics().height()) : 0;
    updateGeometry();
    update();
}

bool FeedbackButton::showsPressedLook() const
{
    return isEnabled() && (isDown() || m_lingering);
}

QMargins FeedbackButton::padding() const
{
    if (m_appearance == Appearance::plain)
        return {};
    return {12, 6, 12, 6};
}

QSize FeedbackButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // With a text 50 wide, an icon of 16 and the framed padding, the width is 50 + 16 + 6 + 24 =
    // 96. The height takes the taller of text and icon.
    int width = metrics.horizontalAdvance(text());
    if (m_leadingSize > 0)
        width += m_leadingSize + leadingGap;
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
        // Scaling works around the origin, so the centre is moved there and back; without this the
        // button would shrink towards its top left corner.
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(0.97, 0.97);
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

    QColor label = m_appearance == Appearance::prominent ? QColor(Qt::white) : primary;
    // The prominent look keeps its white label even when secondary, since it stands on the
    // highlight colour.
    if (m_secondary && m_appearance != Appearance::prominent)
        label = palette().color(QPalette::PlaceholderText);
    const QRectF content = QRectF(rect()).marginsRemoved(QMarginsF(padding()));
    const QFontMetricsF metrics(font());
    const double textWidth = metrics.horizontalAdvance(text());
    const double total = textWidth + (m_leadingSize > 0 ? m_leadingSize + leadingGap : 0);
    // Icon, gap and text are centred as one group, so `x` starts half their total width left of
    // the middle.
    double x = content.center().x() - total / 2;
    if (m_leading) {
        const QRectF icon(x, content.center().y() - m_leadingSize / 2.0, m_leadingSize, m_leadingSize);
        // The icon function may change pen, brush or transform; save and restore keep that away
        // from the label drawn next.
        painter.save();
        painter.setPen(label);
        m_leading(painter, icon);
        painter.restore();
        x += m_leadingSize + leadingGap;
    }
    painter.setPen(label);
    painter.drawText(QRectF(x, content.top(), textWidth + 1, content.height()), Qt::AlignVCenter | Qt::AlignLeft, text());

    // Painted last so that it tints the label and icon too. The pressed look wins over hovering:
    // 0.14 against 0.06, plus an outline.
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
    m_hovering = true;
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
            m_linger.stop();
        }
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else if (event->type() == QEvent::FontChange) {
        if (m_leadingSize > 0)
            updateGeometry();
    }
    QPushButton::changeEvent(event);
}
