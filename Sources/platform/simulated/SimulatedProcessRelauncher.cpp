/*
 * Logs each request under a lock and answers with the scripted outcome, success while no launch
 * error is set.
 */
#include "platform/simulated/SimulatedProcessRelauncher.h"

bool SimulatedProcessRelauncher::relaunch(qint64 pid, const QString& programPath, QString* error)
{
    QMutexLocker lock(&m_mutex);
    // Logged before the outcome is decided, so failed requests are listed too.
    m_requests.append({pid, programPath});
    if (m_launchError.isEmpty())
        return true;
    // `error` may be null, and is left untouched on success.
    if (error)
        *error = m_launchError;
    return false;
}

void SimulatedProcessRelauncher::setLaunchError(const QString& error)
{
    QMutexLocker lock(&m_mutex);
    m_launchError = error;
}

QList<SimulatedProcessRelauncher::Request> SimulatedProcessRelauncher::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}
