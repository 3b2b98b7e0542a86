/*
 * Paints three dots and picks the highlighted one from the clock. A repeating tick, set up in
 * showEvent and dropped in hideEvent, recomputes the phase and asks for a repaint when it has
 * changed. As the phase comes from the time and not from a counter, late ticks cause no drift, and
 * two instances on the same clock agree.
 */
#include "chat/messages/ChatLoadingDots.h"

#include "chat/messages/ChatViewStyle.h"
#include "platform/MainTimers.h"

#include <QPainter>
#include <QTimeZone>

ChatLoadingDots::ChatLoadingDots(MainTimers& timers, std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), m_timers(timers), m_now(std::move(now))
{
    setObjectName(QStringLiteral("chatLoadingDots"));
    setFixedSize(30, 28);
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
    m_phase = phaseAt(m_now());
}

ChatLoadingDots::~ChatLoadingDots() = default;

int ChatLoadingDots::phaseAt(const QDateTime& time)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    const qint64 milliseconds = reference.msecsTo(time);
    // Truncated toward zero, then the remainder, as a signed count.
    const qint64 steps = milliseconds * 100 / 16000;
    // In C++ the remainder keeps the sign of its left side, so -1 step gives -1, which becomes 2
    // here. 400 ms after the reference is 40000 / 16000 = 2 steps, phase 2.
    return int(((steps % 3) + 3) % 3);
}

void ChatLoadingDots::tick()
{
    const int phase = phaseAt(m_now());
    if (phase == m_phase)
        return;
    m_phase = phase;
    update();
}

void ChatLoadingDots::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Brings a phase left over from before the widget was hidden up to date without waiting for
    // the first timed tick.
    tick();
    // Never paused while shown; redraws only when the phase moves.
    m_ticker = m_timers.every(std::chrono::milliseconds(40), std::chrono::milliseconds(10), [this] { tick(); });
}

void ChatLoadingDots::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_ticker.reset();
}

void ChatLoadingDots::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double y = height() / 2.0;
    for (int index = 0; index < 3; ++index) {
        const bool current = index == m_phase;
        const double side = 6 * (current ? 1.18 : 0.86);
        const double x = 3 + index * 12;
        painter.setBrush(ChatViewStyle::secondary(this, current ? 0.82 : 0.28));
        painter.drawEllipse(QPointF(x, y), side / 2, side / 2);
    }
}
