#pragma once

#include "platform/StackSampler.h"

// Samples with eu-stack (elfutils): a few snapshots of every thread spread over the
// duration, written one after the other. Each snapshot starts with "PID <pid> - process"
// and gives every thread as "TID <tid>:" followed by its frames, innermost first.
class LinuxStackSampler final : public StackSampler {
public:
    explicit LinuxStackSampler(QString tool = QStringLiteral("/usr/bin/eu-stack"));

    bool start(qint64 pid, std::chrono::milliseconds duration, std::chrono::milliseconds interval,
               const QString& outputPath, Completion completion, QString* error) override;

    // Snapshots are spaced at least this far apart: each one stops the process briefly.
    static constexpr std::chrono::milliseconds minimumSpacing {500};
    // A snapshot that takes longer is stopped and the report counts as incomplete.
    static constexpr std::chrono::milliseconds snapshotDeadline {10000};

private:
    QString m_tool;
};
