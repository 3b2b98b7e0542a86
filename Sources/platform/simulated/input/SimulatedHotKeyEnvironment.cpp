/*
 * Answers questions about the surroundings from values the test has set, with one mutex around
 * reads and writes so that a test may change them while another thread asks. Each of the five
 * reads counts as one query, whatever it finds; the setters and queries() do not count. Lists are
 * returned by value, so a caller's copy stays as it was when the test sets a new one.
 */
#include "platform/simulated/input/SimulatedHotKeyEnvironment.h"

QList<HotKeyEnvironment::Process> SimulatedHotKeyEnvironment::runningProcesses()
{
    QMutexLocker lock(&m_mutex);
    ++m_queries;
    return m_processes;
}

QList<HotKeyEnvironment::Process> SimulatedHotKeyEnvironment::inputMethodProcesses()
{
    QMutexLocker lock(&m_mutex);
    ++m_queries;
    return m_inputMethods;
}

std::optional<HotKeyEnvironment::Process> SimulatedHotKeyEnvironment::frontmost()
{
    QMutexLocker lock(&m_mutex);
    ++m_queries;
    return m_frontmost;
}

std::optional<QString> SimulatedHotKeyEnvironment::currentLayout()
{
    QMutexLocker lock(&m_mutex);
    ++m_queries;
    return m_layout;
}

std::optional<QList<HotKeyEnvironment::InputSource>> SimulatedHotKeyEnvironment::inputSources(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    ++m_queries;
    const auto it = m_sources.constFind(key);
    // A key without an entry answers nullopt, which is different from a key set to an empty list.
    if (it == m_sources.cend())
        return std::nullopt;
    return *it;
}

void SimulatedHotKeyEnvironment::setRunningProcesses(QList<Process> processes)
{
    QMutexLocker lock(&m_mutex);
    m_processes = std::move(processes);
}

void SimulatedHotKeyEnvironment::setInputMethodProcesses(QList<Process> processes)
{
    QMutexLocker lock(&m_mutex);
    m_inputMethods = std::move(processes);
}

void SimulatedHotKeyEnvironment::setFrontmost(std::optional<Process> process)
{
    QMutexLocker lock(&m_mutex);
    m_frontmost = std::move(process);
}

void SimulatedHotKeyEnvironment::setCurrentLayout(std::optional<QString> layout)
{
    QMutexLocker lock(&m_mutex);
    m_layout = std::move(layout);
}

void SimulatedHotKeyEnvironment::setInputSources(const QString& key, std::optional<QList<InputSource>> sources)
{
    QMutexLocker lock(&m_mutex);
    // None drops the entry, so the next read answers nullopt again.
    if (sources)
        m_sources.insert(key, *sources);
    else
        m_sources.remove(key);
}

int SimulatedHotKeyEnvironment::queries()
{
    QMutexLocker lock(&m_mutex);
    return m_queries;
}
