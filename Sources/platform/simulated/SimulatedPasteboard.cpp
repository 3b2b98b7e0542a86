#include "platform/simulated/SimulatedPasteboard.h"

bool SimulatedPasteboard::writeItem(const PasteboardItem& item)
{
    QMutexLocker lock(&m_mutex);
    ++m_writes;
    ++m_changeCount;
    m_items.clear();
    if (m_refuses)
        return false;
    m_items.append(item);
    return true;
}

qint64 SimulatedPasteboard::changeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_changeCount;
}

QCoro::Task<PasteboardSnapshot> SimulatedPasteboard::snapshot()
{
    PasteboardSnapshot taken;
    QMutexLocker lock(&m_mutex);
    taken.items = m_items;
    if (m_missesText) {
        taken.textMissed = true;
        taken.missedFormats = 1;
        for (PasteboardItem& item : taken.items) {
            PasteboardItem without;
            for (const QString& type : item.types())
                if (type != Pasteboard::textType)
                    without.setData(type, *item.data(type));
            item = without;
        }
    }
    lock.unlock();
    if (m_onSnapshot)
        m_onSnapshot();
    co_return taken;
}

bool SimulatedPasteboard::restore(const PasteboardSnapshot& snapshot)
{
    QMutexLocker lock(&m_mutex);
    ++m_restores;
    ++m_changeCount;
    m_items.clear();
    if (m_refuses)
        return false;
    m_items = snapshot.items;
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

int SimulatedPasteboard::restores() const
{
    QMutexLocker lock(&m_mutex);
    return m_restores;
}

void SimulatedPasteboard::setRefusesWrites(bool refuses)
{
    QMutexLocker lock(&m_mutex);
    m_refuses = refuses;
}

void SimulatedPasteboard::setOnSnapshot(std::function<void()> onSnapshot)
{
    m_onSnapshot = std::move(onSnapshot);
}

void SimulatedPasteboard::setMissesText(bool misses)
{
    QMutexLocker lock(&m_mutex);
    m_missesText = misses;
}
