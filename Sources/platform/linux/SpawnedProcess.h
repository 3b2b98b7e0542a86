#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Runs a short-lived tool without copying this process: posix_spawn shares the memory
// until the exec, where a fork would copy the page tables of a large multi-threaded
// program and stall its other threads on copy-on-write faults meanwhile.
class SpawnedProcess {
public:
    struct Result {
        int exitCode = -1;
        // Standard output and standard error, as one stream.
        QByteArray output;
    };

    // Runs `program` (an absolute path) with `arguments`; no descriptor of ours reaches it.
    // Absent when it cannot be started, is ended by a signal or is still running at
    // `deadline` (it is then killed and reaped).
    static std::optional<Result> run(const QString& program, const QStringList& arguments,
                                     std::chrono::milliseconds deadline);
};
