/*
 * Hands a test's clicks to the handler held between start and stop.
 */
#include "platform/simulated/input/SimulatedClickMonitor.h"

bool SimulatedClickMonitor::start(std::function<void(QPointF)> onClick)
{
    ++m_starts;
    // A repeated start keeps the first handler.
    if (!m_handler)
        m_handler = std::move(onClick);
    return true;
}

void SimulatedClickMonitor::stop()
{
    ++m_stops;
    m_handler = {};
}

void SimulatedClickMonitor::click(QPointF position)
{
    if (m_handler)
        m_handler(position);
}
