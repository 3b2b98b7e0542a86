/*
 * Keeps the key-event taps of two layers alive. Reports from the tap thread, health checks and
 * failed creations lead to recover(), which repairs the layer or books a retry; reports and
 * retries run as jobs on a serial queue and are dropped when the generation they carry is no
 * longer current. Back-offs, booked retries and recovering layers are kept per layer under the
 * owner's recursive state lock. A rebuild is first only marked, and install() carries it out once
 * no key is held.
 */
#include "hotkeys/EventTapSupervisor.h"

#include "hotkeys/EventTapRunLoopHost.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/Clock.h"

#include <algorithm>

namespace {

constexpr KeyboardEventLayer bothLayers[] = {KeyboardEventLayer::hardware, KeyboardEventLayer::session};

} // namespace

EventTapSupervisor::EventTapSupervisor(Setup setup)
    : m_stateLock(setup.stateLock)
    , m_clock(setup.clock)
    , m_log(setup.log)
    , m_host(setup.host)
    , m_installsSystemEventTaps(setup.installsSystemEventTaps)
    , m_taps(setup.eventTaps, std::move(setup.handler))
    , m_alive(std::make_shared<std::atomic<bool>>(true))
    , m_runLoop(std::make_unique<EventTapRunLoopHost>())
    , m_statePoll(*m_runLoop, setup.statePollIntervalMs, std::move(setup.statePollTick))
{
}

EventTapSupervisor::~EventTapSupervisor()
{
    stopRecovery();
}

void EventTapSupervisor::stopRecovery()
{
    *m_alive = false;
    // The cleared flag turns queued jobs into no-ops, stopping the delays keeps new ones from
    // coming, and the empty sync job waits behind one already running. The caller must not hold
    // the state lock: a job past the flag check may be waiting for it.
    m_recoveryDelays.stop();
    m_recoveryQueue.sync([] {});
}

// MARK: creation and removal

void EventTapSupervisor::follow(bool wanted)
{
    std::lock_guard lock(m_stateLock);
    m_requested = m_installsSystemEventTaps && wanted;
    if (wanted)
        install();
    else
        m_host.removeAllTaps();
}

bool EventTapSupervisor::requested() const
{
    std::lock_guard lock(m_stateLock);
    return m_requested;
}

bool EventTapSupervisor::backingOff(KeyboardEventLayer layer) const
{
    const auto policy = m_policies.find(layer);
    return policy != m_policies.end() && m_clock.uptime() < policy->second.retryAfter;
}

void EventTapSupervisor::install(std::optional<KeyboardEventLayer> only)
{
    std::lock_guard lock(m_stateLock);
    // A call for one layer comes from recover() and skips the pending rebuild. It also leaves
    // success and failure for recover() to record, as noting them here too would count them twice.
    if (!only && m_rebuildPending) {
        if (m_host.keysHeld()) {
            // The poll comes back once everything is released.
            installStatePollIfNeeded();
            m_statePoll.wake();
            return;
        }
        // The old taps have to go first: the loop below keeps a tap that is still valid.
        m_host.removeAllTaps();
        m_rebuildPending = false;
    }
    if (!m_installsSystemEventTaps || !isTrusted())
        return;
    for (const KeyboardEventLayer layer : bothLayers) {
        if (only && *only != layer)
            continue;
        const QString location = keyboardEventLayerName(layer);
        if (backingOff(layer))
            continue;
        // A valid tap is kept even if it is switched off, as enabling it again is recover()'s
        // work; an invalid one is removed to make room.
        if (m_taps.exists(layer)) {
            if (m_taps.isValid(layer))
                continue;
            removeLayer(layer);
        }
        if (!m_taps.create(layer, m_runLoop->thread())) {
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap install failed location=", location));
            if (!only)
                recordCreationFailure(layer);
            continue;
        }
        if (!only) {
            if (isEnabled(layer))
                m_policies[layer].creationSucceeded();
            else
                recordCreationFailure(layer);
        }
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap installed location=", location, " runLoop=dedicated"));
    }
    installStatePollIfNeeded();
    m_host.tapsChanged();
    m_log.enqueue("hotkey systemDefined monitoring disabled reason=preserveMediaKeys");
}

void EventTapSupervisor::recordCreationFailure(KeyboardEventLayer layer)
{
    // Comes first because scheduleRetry() derives its delay from the policy's retryAfter.
    m_policies[layer].creationFailed(m_clock.uptime());
    scheduleRetry(layer);
}

void EventTapSupervisor::removeLayer(KeyboardEventLayer layer)
{
    m_taps.remove(layer);
}

void EventTapSupervisor::removeTaps()
{
    m_statePoll.remove();
    removeLayer(KeyboardEventLayer::session);
    removeLayer(KeyboardEventLayer::hardware);
}

void EventTapSupervisor::installStatePollIfNeeded()
{
    if (!m_installsSystemEventTaps || !m_statePoll.install())
        return;
    m_log.enqueue("hotkey functionStatePoll installed intervalMs=20");
}

void EventTapSupervisor::requestRebuild()
{
    std::lock_guard lock(m_stateLock);
    m_host.abandonGestureForRebuild();
    // The old taps stay in place for now; the poll does not go to sleep as idle while this is set.
    m_rebuildPending = true;
    m_statePoll.wake();
    m_host.holdUntilReleased();
}

void EventTapSupervisor::invalidate()
{
    std::lock_guard lock(m_stateLock);
    m_taps.generations().advance();
    // Jobs of the old generation are dropped before they can erase their entries, so
    // scheduleRetry() would refuse new retries for these layers if the entries stayed.
    m_scheduledRetries.clear();
    m_recoveringLayers.clear();
}

void EventTapSupervisor::forgetBackOff()
{
    std::lock_guard lock(m_stateLock);
    m_policies.clear();
}

// MARK: health and recovery

bool EventTapSupervisor::holdsBack(KeyboardEventLayer layer) const
{
    return m_recoveringLayers.contains(layer) || m_taps.generations().disabledReportWaits(layer);
}

EventTapRecoveryPolicy EventTapSupervisor::recoveryPolicy(KeyboardEventLayer layer) const
{
    std::lock_guard lock(m_stateLock);
    const auto it = m_policies.find(layer);
    return it == m_policies.end() ? EventTapRecoveryPolicy {} : it->second;
}

void EventTapSupervisor::checkHealth(const QString& reason)
{
    std::lock_guard lock(m_stateLock);
    if (reason == QLatin1String("didWake") || reason == QLatin1String("sessionDidBecomeActive")) {
        invalidate();
        m_policies.clear();
        if (m_host.bindingsNeedTaps())
            requestRebuild();
    }
    if (!m_host.tapsWanted())
        return;
    if (m_installsSystemEventTaps && !isTrusted())
        return;
    if (m_rebuildPending)
        install();
    for (const KeyboardEventLayer layer : bothLayers) {
        if (!isEnabled(layer))
            recover(layer, reason);
    }
}

void EventTapSupervisor::recover(KeyboardEventLayer layer, const QString& reason)
{
    if (m_host.tapsPaused() || (m_installsSystemEventTaps && !isTrusted()))
        return;
    // Only the first insertion tells the host, so a layer that fails several retries in a row is
    // reported lost once.
    if (m_recoveringLayers.insert(layer).second)
        m_host.layerLost(QStringLiteral("healthTapDisabled"));
    if (backingOff(layer)) {
        scheduleRetry(layer);
        return;
    }
    // The rebuilding step removes the layer before install(), which would otherwise keep a tap
    // that is valid but cannot be enabled.
    const bool repaired = EventTapLayerRepair::run(
        [&] { return isValid(layer); }, [&] { m_taps.enable(layer); }, [&] { return isEnabled(layer); },
        [&] {
            removeLayer(layer);
            install(layer);
        });
    if (repaired) {
        m_policies[layer].reset();
        m_recoveringLayers.erase(layer);
        m_scheduledRetries.erase(layer);
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey recovery succeeded location=", keyboardEventLayerName(layer),
                                              " reason=", reason));
        return;
    }
    // The layer stays in m_recoveringLayers, so holdsBack() stays true until a repair succeeds or
    // invalidate() runs.
    m_policies[layer].failed(m_clock.uptime());
    scheduleRetry(layer);
}

void EventTapSupervisor::scheduleRetry(KeyboardEventLayer layer)
{
    if (m_scheduledRetries.contains(layer))
        return;
    // Tells this retry from a later one for the same layer: if a repair erased the entry and a new
    // retry was booked since, the old callback finds another token and stops.
    const QUuid token = QUuid::createUuid();
    const std::uint64_t generation = m_taps.generations().current();
    m_scheduledRetries[layer] = token;
    double delay = 0;
    // With retryAfter 12.5 and an uptime of 12.0 the delay is 0.5 s, scheduled as 500 ms; a time
    // already past, or no policy, gives 0.
    if (const auto policy = m_policies.find(layer); policy != m_policies.end())
        delay = std::max(0.0, policy->second.retryAfter - m_clock.uptime());
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey recovery retry location=", keyboardEventLayerName(layer),
                                          " delaySec=", delay, " generation=", generation));
    m_recoveryDelays.schedule(std::chrono::milliseconds(static_cast<qint64>(delay * 1000)), [=, this] {
        enqueue(generation, [=, this] {
            const auto it = m_scheduledRetries.find(layer);
            if (it == m_scheduledRetries.end() || it->second != token)
                return;
            // Erased first, as recover() may have to book the next retry and scheduleRetry()
            // refuses while one is listed.
            m_scheduledRetries.erase(it);
            recover(layer, QStringLiteral("retry"));
        });
    });
}

void EventTapSupervisor::enqueue(std::uint64_t generation, std::function<void()> job)
{
    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    m_recoveryQueue.async([=, this] {
        const auto living = alive.lock();
        if (!living || !*living)
            return;
        // The generation is compared under the lock because invalidate() advances it under the
        // same lock, so it cannot change between the check and the job.
        std::lock_guard lock(m_stateLock);
        if (m_taps.generations().isCurrent(generation))
            job();
    });
}

// Off the tap thread: the rebuild waits for the state lock and for every key to be up.
void EventTapSupervisor::keymapChanged(KeyboardEventLayer layer, std::uint64_t context)
{
    const std::optional<std::uint64_t> report = m_taps.generations().report(layer, context);
    if (!report)
        return;
    const std::uint64_t generation = *report;
    enqueue(generation, [=, this] {
        if (m_host.tapsPaused())
            return;
        requestRebuild();
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap keymapChanged location=", keyboardEventLayerName(layer),
                                              " generation=", generation));
    });
}

void EventTapSupervisor::tapDisabled(KeyboardEventLayer layer, std::uint32_t type, std::uint64_t context)
{
    // Called on the tap thread without the state lock, so only the generations are touched here;
    // the rest waits for the job.
    const std::optional<std::uint64_t> report = m_taps.generations().disabledReport(layer, context);
    if (!report)
        return;
    const std::uint64_t generation = *report;
    enqueue(generation, [=, this] {
        // A tap created since has another context, and the old tap's report must not count against
        // it.
        if (m_host.tapsPaused() || m_taps.context(layer) != context)
            return;
        // Inserted before the report is marked handled, so holdsBack() has no gap between the two.
        m_recoveringLayers.insert(layer);
        m_host.layerLost(QStringLiteral("tapDisabled"));
        m_taps.generations().disabledReportHandled(layer);
        m_policies[layer].disabled(m_clock.uptime(), type == KeyboardEvent::tapDisabledByUserInput);
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap disabled location=", keyboardEventLayerName(layer),
                                              " type=", type, " generation=", generation));
        recover(layer, QStringLiteral("systemDisabled"));
    });
}
