#pragma once

#include "platform/LatencyProbe.h"

// The system's ping tool ("ping -n -c 1 -W 1 <host>"), started with an argument
// list; Linux ping takes its reply wait in seconds.
class PingLatencyProbe final : public LatencyProbe {
public:
    std::optional<QString> ping(const QString& host) override;

    // The arguments given to the tool for `host`.
    static QStringList arguments(const QString& host);
};
