#pragma once

#include "platform/Clock.h"
#include "platform/LatencyProbe.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// When a voice request counts as slow: no content after five seconds on a connection
// whose ping took longer than 300 ms.
namespace VoiceNetworkSlowWarningPolicy {

inline constexpr double latencyThresholdMilliseconds = 300;
inline constexpr qint64 responseWaitThresholdMilliseconds = 5000;

bool shouldShow(std::optional<double> latencyMilliseconds, qint64 elapsedMilliseconds, bool hasReceivedContent);
// The first "time=12.3 ms" or "time<1 ms" of the ping tool's output.
std::optional<double> parsePingLatencyMilliseconds(const QString& output);

} // namespace VoiceNetworkSlowWarningPolicy

// Watches one transcription or translation request until its first content arrives.
// Pings the service's host once at creation; five seconds later, without content and
// with a slow ping, calls `onSlow` once; content after that calls `onResponse` once.
// Lives on the main thread; `finish()` ends it without further callbacks.
class VoiceNetworkSlowWarningMonitor {
public:
    VoiceNetworkSlowWarningMonitor(const QUrl& endpoint, std::function<void()> onSlow, std::function<void()> onResponse,
                                   Clock& clock, std::shared_ptr<LatencyProbe> probe);
    ~VoiceNetworkSlowWarningMonitor();
    VoiceNetworkSlowWarningMonitor(const VoiceNetworkSlowWarningMonitor&) = delete;
    VoiceNetworkSlowWarningMonitor& operator=(const VoiceNetworkSlowWarningMonitor&) = delete;

    void contentReceived();
    void finish();

    // Runs the probe for `host` and reads the latency from its output. Blocking.
    static std::optional<double> pingLatencyMilliseconds(LatencyProbe& probe, const QString& host);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
