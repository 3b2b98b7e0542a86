#include "platform/simulated/SimulatedRunningApplications.h"

#include <QCoreApplication>

SimulatedRunningApplications::SimulatedRunningApplications()
    : m_currentProcessIdentifier(QCoreApplication::applicationPid())
{
}

std::optional<RunningApplication> SimulatedRunningApplications::frontmost()
{
    QMutexLocker locker(&m_mutex);
    ++m_frontmostReads;
    if (!m_frontmost || !m_running.contains(*m_frontmost))
        return std::nullopt;
    return m_running.value(*m_frontmost);
}

std::optional<RunningApplication> SimulatedRunningApplications::application(qint64 processIdentifier)
{
    QMutexLocker locker(&m_mutex);
    if (!m_running.contains(processIdentifier))
        return std::nullopt;
    return m_running.value(processIdentifier);
}

bool SimulatedRunningApplications::isTerminated(const RunningApplication& application)
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_running.constFind(application.processIdentifier);
    return found == m_running.cend() || found->startTime != application.startTime;
}

qint64 SimulatedRunningApplications::currentProcessIdentifier() const
{
    QMutexLocker locker(&m_mutex);
    return m_currentProcessIdentifier;
}

RunningApplication SimulatedRunningApplications::launch(qint64 processIdentifier,
    std::optional<QString> bundleIdentifier, std::optional<QString> localizedName, std::optional<QString> windowClass)
{
    QMutexLocker locker(&m_mutex);
    RunningApplication application;
    application.processIdentifier = processIdentifier;
    application.startTime = m_nextStartTime++;
    application.bundleIdentifier = std::move(bundleIdentifier);
    application.localizedName = std::move(localizedName);
    application.windowClass = std::move(windowClass);
    m_running.insert(processIdentifier, application);
    return application;
}

void SimulatedRunningApplications::terminate(qint64 processIdentifier)
{
    QMutexLocker locker(&m_mutex);
    m_running.remove(processIdentifier);
}

void SimulatedRunningApplications::setFrontmost(std::optional<qint64> processIdentifier)
{
    QMutexLocker locker(&m_mutex);
    m_frontmost = processIdentifier;
}

void SimulatedRunningApplications::setCurrentProcessIdentifier(qint64 processIdentifier)
{
    QMutexLocker locker(&m_mutex);
    m_currentProcessIdentifier = processIdentifier;
}

int SimulatedRunningApplications::frontmostReads() const
{
    QMutexLocker locker(&m_mutex);
    return m_frontmostReads;
}
