/*
 * Paints the processing strip in two layers: ProcessingAnimationView draws the background, the
 * filled styles and the border, and its child ProcessingCruiseView draws the moving logo for the
 * `current` style. The outer view measures time with the injected clock and passes the elapsed
 * seconds on; the cruise converts them to a start on its own monotonic time. The frame timers only
 * request repaints, and each paint computes its phase afresh from the time, so late or dropped
 * frames do not slow the motion.
 */
#include "hud/ProcessingAnimationView.h"

#include "configuration/L10n.h"
#include "platform/ApplicationBundle.h"

#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

// The timer starts at the first call and is shared by the whole process. Only differences between
// two readings mean anything.
double systemMediaTime()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(timer.nsecsElapsed()) / 1e9;
}

const QColor baseColour = QColor::fromRgbF(0.075f, 0.078f, 0.086f);

} // namespace

// Reads the start through m_mediaTime, which therefore has to be declared before m_startedAt.
ProcessingCruiseView::ProcessingCruiseView(QWidget* parent, std::function<double()> mediaTime)
    : QWidget(parent)
    , m_mediaTime(mediaTime ? std::move(mediaTime) : systemMediaTime)
    , m_startedAt(m_mediaTime())
    , m_frames(new VisibleWindowTimer(this, [this] { QWidget::update(); }))
{
    setAttribute(Qt::WA_TranslucentBackground);
}

const QImage& ProcessingCruiseView::logoImage()
{
    static const QImage image = [] {
        const QString path = ApplicationBundle::main().resourcePath(QStringLiteral("Images/VocariLogoColor.png"));
        return path.isEmpty() ? QImage() : QImage(path);
    }();
    return image;
}

// Converts the elapsed time to a start on the media clock: at media time 100 with 2 s elapsed the
// start is 98. If that is more than 0.1 s from the previous start, clearing the configured size
// makes arrangeIfNeeded run in full; a smaller difference does not count as a new arrangement.
void ProcessingCruiseView::configure(double elapsed, bool reduceMotion)
{
    const double start = m_mediaTime() - ProcessingAnimation::sanitisedElapsed(elapsed);
    if (std::abs(start - m_startedAt) > 0.1)
        m_configuredSize.reset();
    m_startedAt = start;
    m_reduceMotion = reduceMotion;
    arrangeIfNeeded();
}

void ProcessingCruiseView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeIfNeeded();
}

// Does its work only when the size or the motion setting differs from the last arrangement, so
// repeated configure calls are cheap. An empty size returns before anything is recorded, which
// leaves the arrangement to a later resize.
void ProcessingCruiseView::arrangeIfNeeded()
{
    if (width() <= 0 || height() <= 0)
        return;
    if (m_configuredSize == size() && m_configuredMotion == m_reduceMotion)
        return;
    m_configuredSize = size();
    m_configuredMotion = m_reduceMotion;
    ++m_arrangements;
    // Under Reduce Motion no frames are needed: the single update below draws the logo at its
    // resting place.
    if (m_reduceMotion)
        m_frames->stop();
    else
        m_frames->want(16);
    QWidget::update();
}

std::optional<double> ProcessingCruiseView::logoX() const
{
    if (!m_configuredSize)
        return std::nullopt;
    const ProcessingCruiseLayout layout(width(), height());
    return layout.logoX(ProcessingCruiseMotion::fraction(m_mediaTime() - m_startedAt), m_reduceMotion);
}

void ProcessingCruiseView::paintEvent(QPaintEvent*)
{
    if (!m_configuredSize)
        return;
    const ProcessingCruiseLayout layout(width(), height());
    const double fraction = ProcessingCruiseMotion::fraction(m_mediaTime() - m_startedAt);
    const double middle = height() / 2.0;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.2f));
    painter.drawRoundedRect(layout.track(), 1.5, 1.5);

    const double tail = layout.tailWidth(fraction, m_reduceMotion);
    // The gradient spans the current tail, from transparent at the left end to its strongest under
    // the logo, and so stretches as the tail grows.
    QLinearGradient gradient(0, 0, tail, 0);
    gradient.setColorAt(0, QColor::fromRgbF(0, 1, 1, 0));
    gradient.setColorAt(1, QColor::fromRgbF(0, 1, 1, 0.72f));
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, middle - 1.5, tail, 3), 1.5, 1.5);

    const QRectF logo(layout.logoX(fraction, m_reduceMotion), middle - layout.logoSide / 2, layout.logoSide,
                      layout.logoSide);
    // The glow: a soft cyan halo behind the logo.
    QRadialGradient glow(logo.center(), layout.logoSide * 0.5 + 5);
    glow.setColorAt(0, QColor::fromRgbF(0, 1, 1, 0.4f));
    glow.setColorAt(1, QColor::fromRgbF(0, 1, 1, 0));
    painter.setBrush(glow);
    painter.drawEllipse(logo.center(), layout.logoSide * 0.5 + 5, layout.logoSide * 0.5 + 5);
    const QImage& image = logoImage();
    if (!image.isNull()) {
        // Fits the image inside the logo square without distortion and centres it. Without an
        // image the rail, tail and glow are still drawn.
        const QSizeF fitted = QSizeF(image.size()).scaled(logo.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(logo.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), image);
    }
}

// The clock is kept by reference and must outlive the view.
ProcessingAnimationView::ProcessingAnimationView(const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_startedAt(clock.now())
    , m_cruise(new ProcessingCruiseView(this))
    , m_ticks(new VisibleWindowTimer(this, [this] { QWidget::update(); }))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(L10n::text(QStringLiteral("正在处理语音")));
}

// Negative when the start lies after the clock's current time; both styles' phase calculations
// treat that as 0.
double ProcessingAnimationView::elapsed() const
{
    return double(m_startedAt.msecsTo(m_clock.now())) / 1000.0;
}

void ProcessingAnimationView::configure(ProcessingAnimationOption option, const QDateTime& startedAt, double cornerRadius,
                                        bool reduceMotion)
{
    m_option = option;
    m_startedAt = startedAt;
    m_cornerRadius = cornerRadius;
    m_reduceMotion = reduceMotion;
    refresh();
}

// Brings the child and the timers in line with the option, size and motion setting; configure,
// resize and show all end here. For `current` the cruise runs its own timer, so this one stops.
// For the other styles the cruise is hidden, and its timer pauses with it.
void ProcessingAnimationView::refresh()
{
    const bool cruise = m_option == ProcessingAnimationOption::current;
    m_cruise->setVisible(cruise);
    if (cruise) {
        m_ticks->stop();
        // Leaves 13 % free on either side: a strip 192 wide has insets of 24.96 and a cruise about
        // 142 wide, 16 high and centred vertically.
        const double inset = 0.13 * width();
        m_cruise->setGeometry(QRectF(inset, (height() - 16) / 2.0, std::max(0.0, width() - 2 * inset), 16).toRect());
        m_cruise->configure(elapsed(), m_reduceMotion);
    } else {
        // About 30 frames a second move the fill. Under Reduce Motion the fill stays full and only
        // the word changes, so one tick per 1.8 s period is enough.
        m_ticks->want(m_reduceMotion ? 1800 : 33);
    }
    QWidget::update();
}

void ProcessingAnimationView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
}

// Passes the current elapsed time to the cruise again, so a strip that was hidden for a while
// shows the right phase.
void ProcessingAnimationView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void ProcessingAnimationView::paintEvent(QPaintEvent*)
{
    const QRectF bounds = rect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    painter.setClipPath(shape);
    painter.fillRect(bounds, baseColour);

    if (m_option != ProcessingAnimationOption::current) {
        const ProcessingAnimationCycle cycle(elapsed(), m_option);
        const double fillWidth = m_reduceMotion ? bounds.width() : cycle.fraction * bounds.width();
        painter.save();
        // Intersecting keeps the rounded clip set above; replacing it would square off the fill's
        // corners.
        painter.setClipRect(QRectF(0, 0, fillWidth, bounds.height()), Qt::IntersectClip);
        if (m_option == ProcessingAnimationOption::ink) {
            painter.fillRect(bounds, QColor::fromRgbF(0.26f, 0.27f, 0.28f));
        } else {
            QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
            gradient.setColorAt(0, QColor(194, 167, 229));
            gradient.setColorAt(1.0 / 3, QColor(216, 177, 212));
            gradient.setColorAt(2.0 / 3, QColor(242, 196, 179));
            gradient.setColorAt(1, QColor(255, 224, 160));
            painter.fillRect(bounds, gradient);
            // The highlight is centred above the top edge, so only its lower part shows: on a 192
            // × 40 strip the centre is (157.44, -8) and the radius 110.
            const QPointF centre(bounds.width() * 0.82, bounds.height() * -0.2);
            QRadialGradient highlight(centre, bounds.width() * 110 / 192);
            highlight.setColorAt(0, QColor(255, 240, 207, int(0.3 * 255)));
            highlight.setColorAt(1, QColor(255, 240, 207, 0));
            painter.fillRect(bounds, highlight);
        }
        // Removes the fill's clip, so the word is drawn in full however little is filled.
        painter.restore();
        QFont font = painter.font();
        // The size follows the height up to 17 points, reached at a height of about 40. The lower
        // bound keeps it positive, as setPointSizeF requires.
        font.setPointSizeF(std::max(1.0, std::min(0.43 * bounds.height(), 17.0)));
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.78f));
        painter.drawText(bounds, Qt::AlignCenter, cycle.label);
    }
    // The border is drawn unclipped and moved in by half its width, so the full one-pixel line
    // lies inside the widget.
    painter.setClipping(false);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), m_cornerRadius, m_cornerRadius);
}
