/*
 * Keeps accepted clicks in order, under a mutex shared by setters and readers. Trust and refusal
 * are separate switches: click() looks only at refusal, so clicks are recorded even while trust is
 * off.
 */
#include "platform/simulated/input/SimulatedSyntheticInput.h"

bool SimulatedSyntheticInput::isTrusted() const
{
    QMutexLocker lock(&m_mutex);
    return m_trusted;
}

bool SimulatedSyntheticInput::click(QPointF point)
{
    QMutexLocker lock(&m_mutex);
    if (m_refuses)
        return false;
    // Reached only by accepted clicks; refused ones leave no trace.
    m_clicks.append(point);
    return true;
}

void SimulatedSyntheticInput::setTrusted(bool trusted)
{
    QMutexLocker lock(&m_mutex);
    m_trusted = trusted;
}

void SimulatedSyntheticInput::setRefusesEvents(bool refuses)
{
    QMutexLocker lock(&m_mutex);
    m_refuses = refuses;
}

QList<QPointF> SimulatedSyntheticInput::clicks() const
{
    QMutexLocker lock(&m_mutex);
    return m_clicks;
}
