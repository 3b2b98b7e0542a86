#include "platform/simulated/SimulatedPasteboard.h"

bool SimulatedPasteboard::writeItem(const PasteboardItem& item)
{
    QMutexLocker lock(&m_mutex);
    ++m_writes;
    m_items.clear();
    if (m_refuses)
        return false;
    m_items.append(item);
    return true;
}

QList<PasteboardItem> SimulatedPasteboard::items() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

int SimulatedPasteboard::writes() const
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}

void SimulatedPasteboard::setRefusesWrites(bool refuses)
{
    QMutexLocker lock(&m_mutex);
    m_refuses = refuses;
}
