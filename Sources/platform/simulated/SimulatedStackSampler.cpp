/*
 * Each accepted start appends its request and its completion at the same index of two lists, and
 * finish uses that index to find both. Entries stay after finishing, so earlier indexes keep their
 * meaning.
 */
#include "platform/simulated/SimulatedStackSampler.h"

#include "platform/PrivateFiles.h"

bool SimulatedStackSampler::start(qint64 pid, std::chrono::milliseconds duration, std::chrono::milliseconds interval,
                                  const QString& outputPath, Completion completion, QString* error)
{
    QMutexLocker lock(&m_mutex);
    if (!m_launchError.isEmpty()) {
        if (error)
            *error = m_launchError;
        return false;
    }
    m_requests.append({pid, duration, interval, outputPath});
    m_completions.append(std::move(completion));
    return true;
}

void SimulatedStackSampler::setLaunchError(const QString& error)
{
    QMutexLocker lock(&m_mutex);
    m_launchError = error;
}

QList<SimulatedStackSampler::Request> SimulatedStackSampler::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void SimulatedStackSampler::finish(qsizetype index, int status, const QByteArray& report)
{
    Completion completion;
    QString path;
    {
        QMutexLocker lock(&m_mutex);
        // The index must be a valid position in requests(); there is no fallback for others.
        path = m_requests.at(index).outputPath;
        completion = m_completions.at(index);
    }
    // The report is written first, so the completion can read it.
    PrivateFiles::writeAtomically(path, report);
    if (completion)
        completion(status);
}
