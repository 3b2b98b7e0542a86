/*
 * Answers key queries from a set of held key codes, under one mutex so that one thread may change
 * keys while another reads. Both queries raise the read count; asking for the count does not.
 */
#include "platform/simulated/input/SimulatedKeyStateReader.h"

std::uint64_t SimulatedKeyStateReader::functionFlags() const
{
    QMutexLocker lock(&m_mutex);
    ++m_reads;
    // Worked out from the held keys on each call, so the flags follow setKeyDown() and
    // releaseAll() with no state of their own.
    return flagsForKeys(m_down);
}

bool SimulatedKeyStateReader::keyIsDown(std::uint32_t keyCode) const
{
    QMutexLocker lock(&m_mutex);
    ++m_reads;
    return m_down.contains(keyCode);
}

int SimulatedKeyStateReader::reads() const
{
    QMutexLocker lock(&m_mutex);
    return m_reads;
}

void SimulatedKeyStateReader::setKeyDown(std::uint32_t keyCode, bool down)
{
    QMutexLocker lock(&m_mutex);
    if (down)
        m_down.insert(keyCode);
    else
        m_down.erase(keyCode);
}

void SimulatedKeyStateReader::releaseAll()
{
    QMutexLocker lock(&m_mutex);
    m_down.clear();
}
