#pragma once

#include <QString>

#include <optional>

// One echo request to a host with the system's ping tool. Blocking: call it off the
// main thread. The wait for the reply is one second.
class LatencyProbe {
public:
    virtual ~LatencyProbe() = default;

    // The tool's output (standard output and error together) when it ran and exited
    // with status 0; none when the host is empty, the tool is missing or fails, or
    // the host did not answer.
    virtual std::optional<QString> ping(const QString& host) = 0;
};
