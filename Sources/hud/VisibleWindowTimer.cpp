/*
 * Combines the owner's wish for ticks with the visibility of the widget and its window. Show, hide
 * and reparenting events arrive through an event filter on both, and settle starts or stops the
 * timer accordingly. A hide leaves the wish in place, so the next show resumes the ticks.
 */
#include "hud/VisibleWindowTimer.h"

#include <QEvent>

VisibleWindowTimer::VisibleWindowTimer(QWidget* widget, std::function<void()> tick)
    : QObject(widget)
    , m_widget(widget)
    , m_timer(new QTimer(widget))
{
    connect(m_timer, &QTimer::timeout, this, std::move(tick));
    widget->installEventFilter(this);
    watchWindow();
}

void VisibleWindowTimer::want(int milliseconds)
{
    m_wanted = true;
    // An unchanged interval leaves a running timer alone, so frequent calls do not keep postponing
    // the next tick.
    if (m_timer->interval() != milliseconds) {
        m_timer->setInterval(milliseconds);
        if (m_timer->isActive())
            m_timer->start();
    }
    settle();
}

void VisibleWindowTimer::stop()
{
    m_wanted = false;
    m_timer->stop();
}

void VisibleWindowTimer::watchWindow()
{
    QWidget* window = m_widget->window();
    if (window == m_window)
        return;
    // The widget can be its own window; its filter then comes from the constructor and must stay.
    if (m_window && m_window != m_widget)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window != m_widget)
        window->installEventFilter(this);
}

bool VisibleWindowTimer::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        settle();
        break;
    case QEvent::Hide:
        m_timer->stop();
        break;
    case QEvent::ParentChange:
        if (watched == m_widget) {
            watchWindow();
            settle();
        }
        break;
    default:
        break;
    }
    // The filter only observes; the events still reach their targets.
    return false;
}

void VisibleWindowTimer::settle()
{
    // isVisible() holds only while every ancestor up to the window is shown; an off-screen
    // grab of a hidden panel lays it out without making it visible.
    const bool run = m_wanted && m_widget->isVisible() && m_window && m_window->isVisible();
    if (run && !m_timer->isActive())
        m_timer->start();
    else if (!run)
        m_timer->stop();
}
