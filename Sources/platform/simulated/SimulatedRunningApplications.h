#pragma once

#include "platform/RunningApplications.h"

#include <QMap>
#include <QMutex>

#include <chrono>
#include <utility>

class SimulatedClock;

// A scripted desktop: a test launches and ends processes and says which one is in front.
class SimulatedRunningApplications final : public RunningApplications {
public:
    SimulatedRunningApplications();

    std::optional<RunningApplication> frontmost() override;
    QCoro::Task<std::optional<RunningApplication>> frontmostAsync() override;
    QCoro::Task<std::optional<qint64>> frontmostProcessIdentifierAsync() override;
    QCoro::Task<bool> isFrontmostAsync(qint64 processIdentifier) override;
    std::optional<RunningApplication> application(qint64 processIdentifier) override;
    bool isTerminated(const RunningApplication& application) override;
    qint64 currentProcessIdentifier() const override;

    // Test face. `launch` gives the process a fresh start time, so a relaunch under the
    // same pid is another process.
    RunningApplication launch(qint64 processIdentifier, std::optional<QString> bundleIdentifier,
        std::optional<QString> localizedName = std::nullopt, std::optional<QString> windowClass = std::nullopt);
    void terminate(qint64 processIdentifier);
    // None: no application is in front.
    void setFrontmost(std::optional<qint64> processIdentifier);
    void setCurrentProcessIdentifier(qint64 processIdentifier);
    int frontmostReads() const;
    // Each asynchronous look answers what was in front at its start `cost` of `clock`'s time
    // later (none: at once).
    void setLookCost(SimulatedClock* clock, std::chrono::milliseconds cost);

private:
    std::pair<SimulatedClock*, std::chrono::milliseconds> lookCost() const;

    mutable QMutex m_mutex;
    QMap<qint64, RunningApplication> m_running;
    std::optional<qint64> m_frontmost;
    qint64 m_currentProcessIdentifier;
    quint64 m_nextStartTime = 1;
    int m_frontmostReads = 0;
    SimulatedClock* m_lookClock = nullptr;
    std::chrono::milliseconds m_lookCost {0};
};
