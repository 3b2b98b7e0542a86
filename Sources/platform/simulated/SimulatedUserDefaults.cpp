/*
 * Keeps settings in a mutex-guarded map and writes nothing to disk. A missing key reads as an
 * invalid QVariant, and all() returns a snapshot that later writes do not change.
 */
#include "platform/simulated/SimulatedUserDefaults.h"

QVariant SimulatedUserDefaults::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

void SimulatedUserDefaults::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, value);
}

void SimulatedUserDefaults::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    m_values.remove(key);
}

bool SimulatedUserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QVariantMap SimulatedUserDefaults::all() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}
