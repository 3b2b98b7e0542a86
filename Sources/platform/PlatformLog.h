#pragma once

#include <QString>

#include <atomic>

// Log lines of the platform layer, which sits below the program's logger: the logger
// installs itself here, and until it does (or in tests that do not link it) lines are
// dropped. The message is built only while the sink says logging is on.
namespace PlatformLog {

struct Sink {
    bool (*enabled)() = nullptr;
    void (*write)(const QString& message) = nullptr;
};

void install(Sink sink);
Sink sink();

template <typename Message>
void log(Message&& message)
{
    const Sink current = sink();
    if (current.enabled && current.write && current.enabled())
        current.write(QString(message()));
}

} // namespace PlatformLog
