#pragma once

#include <QString>

#include <chrono>
#include <functional>

// Takes a text report of the call stacks of every thread of a process (our own, when
// the main thread stalls) and writes it to a file.
class StackSampler {
public:
    virtual ~StackSampler() = default;

    // Called once when the sampler has ended: 0 when the report in the file is complete.
    // Runs on a thread of the sampler.
    using Completion = std::function<void(int exitStatus)>;

    // Samples process `pid` for about `duration`, at most every `interval`, into
    // `outputPath` (replaced). Returns at once; false with `error` set when the sampler
    // cannot be started, and then `completion` is never called.
    virtual bool start(qint64 pid, std::chrono::milliseconds duration, std::chrono::milliseconds interval,
                       const QString& outputPath, Completion completion, QString* error) = 0;
};
