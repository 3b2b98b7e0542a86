/*
 * Holds the installed log sink as two atomic function pointers, both null until install runs.
 */
#include "platform/PlatformLog.h"

namespace {
constinit std::atomic<bool (*)()> enabledFunction {nullptr};
constinit std::atomic<void (*)(const QString&)> writeFunction {nullptr};
} // namespace

void PlatformLog::install(Sink sink)
{
    // Stored before enabled, which sink loads first: a reader that sees the new enabled also sees
    // the new write.
    writeFunction.store(sink.write);
    enabledFunction.store(sink.enabled);
}

PlatformLog::Sink PlatformLog::sink()
{
    return {enabledFunction.load(std::memory_order_acquire), writeFunction.load(std::memory_order_acquire)};
}
