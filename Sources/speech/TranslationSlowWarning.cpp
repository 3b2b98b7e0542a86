/*
 * Wraps the voice-capture monitor in the interface that translation expects and forwards each call
 * to it unchanged.
 */
#include "speech/TranslationSlowWarning.h"

#include "speech/VoiceNetworkSlowWarning.h"

namespace {

class SlowWarningMonitor final : public TranslationNetworkMonitor {
public:
    SlowWarningMonitor(const QUrl& endpoint, std::function<void()> onSlow, std::function<void()> onResponse, Clock& clock,
                       std::shared_ptr<LatencyProbe> probe)
        : m_monitor(endpoint, std::move(onSlow), std::move(onResponse), clock, std::move(probe))
    {
    }
    void contentReceived() override { m_monitor.contentReceived(); }
    void finish() override { m_monitor.finish(); }

private:
    VoiceNetworkSlowWarningMonitor m_monitor;
};

} // namespace

TranslationNetworkMonitorFactory translationSlowWarning(Clock& clock, std::shared_ptr<LatencyProbe> probe)
{
    // The factory can be called many times: each call gets a monitor with its own timer and ping,
    // while the probe is shared. The clock is held only by reference.
    return [&clock, probe](const QUrl& endpoint, std::function<void()> onSlow, std::function<void()> onResponse) {
        return std::make_unique<SlowWarningMonitor>(endpoint, std::move(onSlow), std::move(onResponse), clock, probe);
    };
}
