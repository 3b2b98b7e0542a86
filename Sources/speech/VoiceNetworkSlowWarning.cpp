/*
 * Warns when a request has had no content for five seconds and a ping of its host was slow too.
 * The constructor starts the ping on a pool thread and the timer as a coroutine, which meet in a
 * shared State. The coroutine holds State only weakly across its waits, so destroying the monitor
 * silences it. The other methods set flags that the coroutine checks after each wait.
 */
#include "speech/VoiceNetworkSlowWarning.h"

#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <chrono>

bool VoiceNetworkSlowWarningPolicy::shouldShow(std::optional<double> latencyMilliseconds, qint64 elapsedMilliseconds,
                                               bool hasReceivedContent)
{
    // A ping without a result never warns, however long the wait. The limits differ at the edge:
    // 300 ms exactly is not slow, while 5000 ms exactly is long enough.
    return !hasReceivedContent && latencyMilliseconds && *latencyMilliseconds > latencyThresholdMilliseconds
        && elapsedMilliseconds >= responseWaitThresholdMilliseconds;
}

std::optional<double> VoiceNetworkSlowWarningPolicy::parsePingLatencyMilliseconds(const QString& output)
{
    // The "<" form is read as its bound, so "time<1 ms" gives 1. A decimal comma, as in "time=12,3
    // ms", does not match and gives no latency.
    static const QRegularExpression pattern(QStringLiteral("time[=<]([0-9]+(?:\\.[0-9]+)?)\\s*ms"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

struct VoiceNetworkSlowWarningMonitor::State {
    QDateTime startedAt;
    std::function<void()> onSlow;
    std::function<void()> onResponse;
    QFuture<std::optional<double>> ping;
    bool isActive = true;
    bool didReceiveContent = false;
    bool didShowWarning = false;
};

namespace {

QCoro::Task<> runWarningTimer(std::weak_ptr<VoiceNetworkSlowWarningMonitor::State> weak, Clock* clock)
{
    co_await clock->sleep(std::chrono::milliseconds(VoiceNetworkSlowWarningPolicy::responseWaitThresholdMilliseconds));
    QFuture<std::optional<double>> ping;
    {
        // The strong reference ends with this block, so waiting for the ping does not keep the
        // state of a destroyed monitor alive.
        const auto state = weak.lock();
        if (!state || !state->isActive || state->didReceiveContent)
            co_return;
        ping = state->ping;
    }
    const std::optional<double> latency = co_await ping;
    // Content, finish() or destruction may have come while the ping was awaited, so everything is
    // checked again.
    const auto state = weak.lock();
    if (!state || !state->isActive || state->didReceiveContent)
        co_return;
    // A clock set back during the wait gives 0 rather than a negative time, and so no warning.
    const qint64 elapsed = std::max<qint64>(0, state->startedAt.msecsTo(clock->now()));
    if (!VoiceNetworkSlowWarningPolicy::shouldShow(latency, elapsed, state->didReceiveContent))
        co_return;
    // Set before the callback, so that content reported from inside onSlow already finds the
    // warning shown.
    state->didShowWarning = true;
    if (state->onSlow)
        state->onSlow();
}

} // namespace

VoiceNetworkSlowWarningMonitor::VoiceNetworkSlowWarningMonitor(const QUrl& endpoint, std::function<void()> onSlow,
                                                               std::function<void()> onResponse, Clock& clock,
                                                               std::shared_ptr<LatencyProbe> probe)
    : m_state(std::make_shared<State>())
{
    m_state->startedAt = clock.now();
    m_state->onSlow = std::move(onSlow);
    m_state->onResponse = std::move(onResponse);
    const QString host = endpoint.host();
    // QPromise can only be moved; the shared pointer lets the pool's task own it. The task never
    // touches State, whose flags therefore need no lock.
    auto promise = std::make_shared<QPromise<std::optional<double>>>();
    m_state->ping = promise->future();
    promise->start();
    // The ping runs to its end even when the monitor is gone; its result is then dropped.
    QThreadPool::globalInstance()->start([promise, probe, host] {
        promise->addResult(probe ? pingLatencyMilliseconds(*probe, host) : std::nullopt);
        promise->finish();
    });
    // A QCoro task starts at once and runs on after its Task object is dropped, so nobody has to
    // hold it.
    runWarningTimer(m_state, &clock);
}

VoiceNetworkSlowWarningMonitor::~VoiceNetworkSlowWarningMonitor() = default;

void VoiceNetworkSlowWarningMonitor::contentReceived()
{
    if (!m_state->isActive)
        return;
    m_state->didReceiveContent = true;
    // Clearing the flag makes later content silent. Without a shown warning there is nothing to
    // take back, and onResponse is not called.
    if (m_state->didShowWarning) {
        m_state->didShowWarning = false;
        if (m_state->onResponse)
            m_state->onResponse();
    }
}

void VoiceNetworkSlowWarningMonitor::finish()
{
    m_state->isActive = false;
}

std::optional<double> VoiceNetworkSlowWarningMonitor::pingLatencyMilliseconds(LatencyProbe& probe, const QString& host)
{
    if (host.isEmpty())
        return std::nullopt;
    const std::optional<QString> output = probe.ping(host);
    if (!output)
        return std::nullopt;
    return VoiceNetworkSlowWarningPolicy::parsePingLatencyMilliseconds(*output);
}
