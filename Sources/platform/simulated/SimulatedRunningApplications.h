#pragma once

#include "platform/RunningApplications.h"

#include <QMap>
#include <QMutex>

// A scripted desktop: a test launches and ends processes and says which one is in front.
class SimulatedRunningApplications final : public RunningApplications {
public:
    SimulatedRunningApplications();

    std::optional<RunningApplication> frontmost() override;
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

private:
    mutable QMutex m_mutex;
    QMap<qint64, RunningApplication> m_running;
    std::optional<qint64> m_frontmost;
    qint64 m_currentProcessIdentifier;
    quint64 m_nextStartTime = 1;
    int m_frontmostReads = 0;
};
