/*
 * Keeps a table of made-up processes by process id, plus the id said to be in front. Each launch
 * gets a fresh start time, which tells two processes with the same id apart. The asynchronous
 * looks work out their answer at the call through the synchronous ones, then hand it to
 * `answerLate`, which holds it back by the scripted cost on a `SimulatedClock`. A late look
 * therefore reports what was true when it was asked.
 */
#include "platform/simulated/SimulatedRunningApplications.h"

#include "platform/simulated/SimulatedClock.h"

#include <QCoreApplication>

namespace {

// Nothing of the face is used after the wait: a look may outlive it.
template <typename T>
QCoro::Task<T> answerLate(T answer, SimulatedClock* clock, std::chrono::milliseconds cost)
{
    // Without a clock or a positive cost the answer is ready at once. Otherwise the look counts as
    // work on the clock, so `advanceToNextWake` can end it.
    if (clock && cost.count() > 0) {
        auto taking = clock->takes(cost);
        co_await std::move(taking);
    }
    co_return answer;
}

} // namespace

SimulatedRunningApplications::SimulatedRunningApplications()
    : m_currentProcessIdentifier(QCoreApplication::applicationPid())
{
}

std::optional<RunningApplication> SimulatedRunningApplications::frontmost()
{
    QMutexLocker locker(&m_mutex);
    ++m_frontmostReads;
    // The id in front may name a process that is not running, set before its launch or left after
    // its end; that reads as no application in front.
    if (!m_frontmost || !m_running.contains(*m_frontmost))
        return std::nullopt;
    return m_running.value(*m_frontmost);
}

QCoro::Task<std::optional<RunningApplication>> SimulatedRunningApplications::frontmostAsync()
{
    // Copied out under the lock, so changing the cost later does not alter a look already begun.
    const auto [clock, cost] = lookCost();
    return answerLate(frontmost(), clock, cost);
}

QCoro::Task<std::optional<qint64>> SimulatedRunningApplications::frontmostProcessIdentifierAsync()
{
    const auto [clock, cost] = lookCost();
    return answerLate(frontmostProcessIdentifier(), clock, cost);
}

QCoro::Task<bool> SimulatedRunningApplications::isFrontmostAsync(qint64 processIdentifier)
{
    const auto [clock, cost] = lookCost();
    return answerLate(isFrontmost(processIdentifier), clock, cost);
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
    // The id alone is not enough: launch 7, end it and launch 7 again, and the first record counts
    // as terminated while the second does not.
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
    // Launching an id that is still running replaces its entry, which makes the earlier record
    // terminated.
    m_running.insert(processIdentifier, application);
    return application;
}

void SimulatedRunningApplications::terminate(qint64 processIdentifier)
{
    QMutexLocker locker(&m_mutex);
    // The id in front is not cleared, so launching the same id again puts the new process in
    // front.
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

void SimulatedRunningApplications::setLookCost(SimulatedClock* clock, std::chrono::milliseconds cost)
{
    QMutexLocker locker(&m_mutex);
    // The clock is not owned here and has to exist whenever a look with a cost starts; a null
    // clock turns the cost off.
    m_lookClock = clock;
    m_lookCost = cost;
}

std::pair<SimulatedClock*, std::chrono::milliseconds> SimulatedRunningApplications::lookCost() const
{
    QMutexLocker locker(&m_mutex);
    return {m_lookClock, m_lookCost};
}
