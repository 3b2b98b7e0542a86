/*
 * Turns scroll bar signals into position reports and pins the view to its end. Value and range
 * changes lead to the same report, measured afresh from the bar. A token that differs from the
 * stored one starts a series of timed jumps, and storing it also cancels the jumps of the one
 * before.
 */
#include "chat/messages/ChatScrollPositionObserver.h"

#include "platform/MainTimers.h"

#include <QScrollArea>
#include <QScrollBar>

ChatScrollPositionObserver::ChatScrollPositionObserver(QScrollArea& area, ChatViewServices services,
                                                       PositionChange onPositionChange, QObject* parent)
    : QObject(parent), m_area(&area), m_services(std::move(services)), m_onPositionChange(std::move(onPositionChange))
{
    QScrollBar* bar = area.verticalScrollBar();
    // Scrolling moves the value; a taller content moves the range.
    connect(bar, &QScrollBar::valueChanged, this, [this] { reportPosition(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { reportPosition(); });
    m_services.log(QStringLiteral("aiChatPanel scrollObserver attached"));
}

// Either condition is enough: with a viewport of 400 and content of 900, distance 12 counts as
// near and 13 does not, while content of 401 counts at any distance.
bool ChatScrollPositionObserver::isNearBottom(double distance, double contentHeight, double viewportHeight)
{
    return distance <= 12 || contentHeight <= viewportHeight + 1;
}

void ChatScrollPositionObserver::update(int scrollToBottomToken)
{
    reportPosition();
    if (m_lastScrollToBottomToken == scrollToBottomToken)
        return;
    m_lastScrollToBottomToken = scrollToBottomToken;
    scrollToBottom(scrollToBottomToken);
}

void ChatScrollPositionObserver::reportPosition()
{
    if (!m_area || !m_area->widget())
        return;
    const QScrollBar* bar = m_area->verticalScrollBar();
    const double viewport = m_area->viewport()->height();
    // The bar's maximum is the height beyond the viewport: 400 visible and a maximum of 500 make
    // 900, used if the widget itself is lower.
    const double content = std::max<double>(m_area->widget()->height(), viewport + bar->maximum());
    const double distance = std::max(0, bar->maximum() - bar->value());
    if (m_onPositionChange)
        m_onPositionChange(isNearBottom(distance, content, viewport), distance, viewport);
}

void ChatScrollPositionObserver::scrollToBottom(int token)
{
    QPointer<ChatScrollPositionObserver> self(this);
    for (const int delay : {0, 30, 80, 180, 360}) {
        m_services.mainTimers().after(std::chrono::milliseconds(delay), this, [self, token, delay] {
            // A newer token voids every older attempt.
            if (!self || self->m_lastScrollToBottomToken != token || !self->m_area || !self->m_area->widget())
                return;
            QScrollBar* bar = self->m_area->verticalScrollBar();
            bar->setValue(bar->maximum());
            self->m_services.log(
                QStringLiteral("aiChatPanel historyPin appKit token=%1 delayMs=%2").arg(token).arg(delay));
            // setValue() emits no signal if the bar already stands at its maximum, so the report
            // is made here too.
            self->reportPosition();
        });
    }
}
