// HotKeyManager: the life of the key-event taps, their recovery, the takeover status and
// the diagnostics of the Fn environment.
#include "hotkeys/HotKeyManager.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hotkeys/FunctionKeyCodes.h"
#include "hotkeys/EventTapRunLoopHost.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/input/KeyStateReader.h"


using FunctionKeys::modifierMask;

namespace {

// Installation and health checks walk the layers in this order, hardware first.
constexpr KeyboardEventLayer bothLayers[] = {KeyboardEventLayer::hardware, KeyboardEventLayer::session};

} // namespace

// MARK: state of the taps

bool HotKeyManager::eventTapsWanted() const
{
    return configuredBindingsRequireFunctionTap() || m_registration.holdsVoiceShortcut();
}

EventTapRecoveryPolicy HotKeyManager::recoveryPolicy(KeyboardEventLayer layer) const
{
    std::lock_guard lock(m_eventStateLock);
    // Looks up without creating an entry; a layer that has no recorded policy answers with a
    // default one.
    const auto it = m_functionTapRecovery.find(layer);
    return it == m_functionTapRecovery.end() ? EventTapRecoveryPolicy {} : it->second;
}

// MARK: creation and removal

void HotKeyManager::installFunctionEventTapIfNeeded(std::optional<KeyboardEventLayer> only)
{
    std::lock_guard lock(m_eventStateLock);
    // Only a full install settles a pending rebuild. A call for one layer comes from its repair
    // and leaves the flag as it is.
    if (!only && m_functionTapRebuildPending) {
        // Taps must not go while a modifier or a held-back key is down, or the release would be
        // handled without the state its press left behind.
        if ((m_keyState.functionFlags() & modifierMask) || m_heldKeys.holdsKeys()) {
            // The poll comes back once everything is released.
            installFunctionStatePollingIfNeeded();
            wakeFunctionStatePoll();
            return;
        }
        removeFunctionEventTap();
        m_functionTapRebuildPending = false;
    }
    // Without trust it stops before creating taps, starting the poll or publishing a status.
    if (!m_installsSystemEventTaps || !isTrusted())
        return;
    for (const KeyboardEventLayer layer : bothLayers) {
        if (only && *only != layer)
            continue;
        const QString location = keyboardEventLayerName(layer);
        // A layer still in its back-off is passed over, while the other one may be installed.
        if (const auto policy = m_functionTapRecovery.find(layer);
            policy != m_functionTapRecovery.end() && m_clock.uptime() < policy->second.retryAfter)
            continue;
        if (m_tapSet.exists(layer)) {
            // A valid tap is kept even if it is disabled; enabling it again is the job of
            // recoverFunctionTap. Only an invalid one is removed and created anew.
            if (m_tapSet.isValid(layer))
                continue;
            removeFunctionEventTapLayer(layer);
        }
        if (!m_tapSet.create(layer, m_eventTapRunLoop->thread())) {
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap install failed location=", location));
            // A single-layer call does not count the failure, because recoverFunctionTap records
            // the failed repair itself and it would otherwise count twice.
            if (!only)
                recordTapCreationFailure(layer);
            continue;
        }
        if (!only) {
            // A tap that exists but is not enabled delivers nothing, so it counts as a failed
            // creation and gets a retry.
            if (tapIsEnabled(layer))
                m_functionTapRecovery[layer].creationSucceeded();
            else
                recordTapCreationFailure(layer);
        }
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap installed location=", location, " runLoop=dedicated"));
    }
    installFunctionStatePollingIfNeeded();
    publishTakeoverMessage(takeoverStatusMessage());
    m_log.enqueue("hotkey systemDefined monitoring disabled reason=preserveMediaKeys");
}

void HotKeyManager::recordTapCreationFailure(KeyboardEventLayer layer)
{
    // The failure is recorded first, since the retry reads its delay from the policy.
    m_functionTapRecovery[layer].creationFailed(m_clock.uptime());
    scheduleRecoveryRetry(layer);
}

void HotKeyManager::removeFunctionEventTapLayer(KeyboardEventLayer layer)
{
    m_tapSet.remove(layer);
}

void HotKeyManager::removeFunctionEventTap()
{
    std::lock_guard lock(m_eventStateLock);
    // Outdates queued jobs before the taps go; otherwise a retry could work on a layer removed on
    // purpose.
    invalidateRecoveryTasks();
    resetFunctionGesture(QStringLiteral("tapRemoved"));
    // Taken inside the event-state lock. Code that needs both must keep this order, or two threads
    // could block each other.
    std::lock_guard debtLock(m_callbackDebtLock);
    m_heldKeys.clear();
    m_statePoll.remove();
    removeFunctionEventTapLayer(KeyboardEventLayer::session);
    removeFunctionEventTapLayer(KeyboardEventLayer::hardware);
}

void HotKeyManager::installFunctionStatePollingIfNeeded()
{
    if (!m_installsSystemEventTaps || !m_statePoll.install())
        return;
    m_log.enqueue("hotkey functionStatePoll installed intervalMs=20");
}

void HotKeyManager::wakeFunctionStatePoll()
{
    m_statePoll.wake();
}

void HotKeyManager::armResumeGate(std::uint64_t flags)
{
    m_resumeGate.arm(flags);
    // The poll may be asleep, and the gate needs it running to notice that the keys were released.
    wakeFunctionStatePoll();
}

// Only marks the rebuild and gives up the current gesture. The taps are replaced later by
// installFunctionEventTapIfNeeded, once no modifier or held-back key is down.
void HotKeyManager::requestFunctionTapRebuild()
{
    std::lock_guard lock(m_eventStateLock);
    m_gesture.abandonForRebuild();
    m_functionTapRebuildPending = true;
    wakeFunctionStatePoll();
    armResumeGate(m_keyState.functionFlags());
}

void HotKeyManager::invalidateRecoveryTasks()
{
    std::lock_guard lock(m_eventStateLock);
    // Jobs already queued carry the old generation and are dropped when they run. Clearing the
    // tokens below also lets scheduleRecoveryRetry set a new timer at once.
    m_tapSet.generations().advance();
    m_scheduledRecovery.clear();
    m_recoveringLayers.clear();
}

// MARK: health and recovery

void HotKeyManager::ensureEventTapsAreHealthy(const QString& reason)
{
    std::lock_guard lock(m_eventStateLock);
    ensureEventTapsAreHealthyLocked(reason);
}

void HotKeyManager::ensureEventTapsAreHealthyLocked(const QString& reason)
{
    if (!m_handlerInstalled || m_isSuspended)
        return;
    // After a wake or a session switch, earlier failures say little about the taps, so back-off
    // and pending retries are forgotten and each layer may be tried immediately.
    if (reason == QLatin1String("didWake") || reason == QLatin1String("sessionDidBecomeActive")) {
        invalidateRecoveryTasks();
        m_functionTapRecovery.clear();
        if (configuredBindingsRequireFunctionTap())
            requestFunctionTapRebuild();
    }
    if (!eventTapsWanted())
        return;
    if (m_installsSystemEventTaps && !isTrusted())
        return;
    // Does the rebuild now if the keys are up; otherwise it wakes the poll and the flag stays set.
    if (m_functionTapRebuildPending)
        installFunctionEventTapIfNeeded();
    for (const KeyboardEventLayer layer : bothLayers) {
        // Checks each layer by itself, so a working one is left untouched while the other is
        // repaired.
        if (!tapIsEnabled(layer))
            recoverFunctionTap(layer, reason);
    }
}

// Tries one repair of a layer, or schedules it if the back-off has not run out. Success clears all
// the failure state of the layer; failure lengthens the record and plans the next try. Expects the
// event-state lock to be held.
void HotKeyManager::recoverFunctionTap(KeyboardEventLayer layer, const QString& reason)
{
    if (m_isSuspended || (m_installsSystemEventTaps && !isTrusted()))
        return;
    // True only for the first attempt of an outage. Later retries find the layer already in the
    // set and do not reset a gesture that the other layer may be following.
    if (m_recoveringLayers.insert(layer).second) {
        resetFunctionGesture(QStringLiteral("healthTapDisabled"));
        armResumeGate(m_keyState.functionFlags());
    }
    if (const auto policy = m_functionTapRecovery.find(layer);
        policy != m_functionTapRecovery.end() && m_clock.uptime() < policy->second.retryAfter) {
        scheduleRecoveryRetry(layer);
        return;
    }
    // The repair is given four steps: test whether the tap is valid, enable it, test whether it is
    // enabled, and replace it. Replacing passes the layer on, so the other one is not touched.
    const bool repaired = EventTapLayerRepair::run(
        [&] { return tapIsValid(layer); },
        [&] {
            m_tapSet.enable(layer);
        },
        [&] { return tapIsEnabled(layer); },
        [&] {
            removeFunctionEventTapLayer(layer);
            installFunctionEventTapIfNeeded(layer);
        });
    if (repaired) {
        m_functionTapRecovery[layer].reset();
        m_recoveringLayers.erase(layer);
        // A timer may still be running for this layer; without its token it will do nothing when
        // it fires.
        m_scheduledRecovery.erase(layer);
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey recovery succeeded location=", keyboardEventLayerName(layer),
                                              " reason=", reason));
        return;
    }
    // Recorded before scheduling, so the next delay comes from the updated policy.
    m_functionTapRecovery[layer].failed(m_clock.uptime());
    scheduleRecoveryRetry(layer);
}

void HotKeyManager::scheduleRecoveryRetry(KeyboardEventLayer layer)
{
    // At most one retry waits per layer, however often the health check asks.
    if (m_scheduledRecovery.contains(layer))
        return;
    // The token ties the timer to this entry: if the entry is erased and a new one made, the old
    // timer finds another token and stops.
    const QUuid token = QUuid::createUuid();
    const std::uint64_t generation = m_tapSet.generations().current();
    m_scheduledRecovery[layer] = token;
    double delay = 0;
    // With retryAfter 12.5 and an uptime of 12.0 the delay is 0.5, which becomes 500 ms; a
    // retryAfter already past gives 0.
    if (const auto policy = m_functionTapRecovery.find(layer); policy != m_functionTapRecovery.end())
        delay = std::max(0.0, policy->second.retryAfter - m_clock.uptime());
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey recovery retry location=", keyboardEventLayerName(layer),
                                          " delaySec=", delay, " generation=", generation));
    // The cast cuts off fractions of a millisecond, so a retry may come slightly early;
    // recoverFunctionTap then finds the back-off still running and schedules again.
    m_recoveryDelays.schedule(std::chrono::milliseconds(static_cast<qint64>(delay * 1000)), [=, this] {
        enqueueRecoveryJob(generation, [=, this] {
            const auto it = m_scheduledRecovery.find(layer);
            if (it == m_scheduledRecovery.end() || it->second != token)
                return;
            // Erased before the attempt, or a failed one could not schedule its successor.
            m_scheduledRecovery.erase(it);
            recoverFunctionTap(layer, QStringLiteral("retry"));
        });
    });
}

void HotKeyManager::enqueueRecoveryJob(std::uint64_t generation, std::function<void()> job)
{
    // A weak pointer, so a job left in the queue does not keep the flag alive and can tell that
    // the manager has gone before it touches a member.
    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    m_recoveryQueue.async([=, this] {
        const auto living = alive.lock();
        if (!living || !*living)
            return;
        std::lock_guard lock(m_eventStateLock);
        // Compared under the same lock that invalidateRecoveryTasks holds, so the generation
        // cannot change between this test and the end of the job.
        if (m_tapSet.generations().isCurrent(generation))
            job();
    });
}

// Off the tap thread: the rebuild waits for the event-state lock and for every key to be up.
void HotKeyManager::scheduleKeymapRebuild(KeyboardEventLayer layer, std::uint64_t context)
{
    const std::optional<std::uint64_t> report = m_tapSet.generations().report(layer, context);
    if (!report)
        return;
    const std::uint64_t generation = *report;
    enqueueRecoveryJob(generation, [=, this] {
        // Suspension may have begun while the job was queued; resume() asks for a rebuild itself
        // if Fn bindings need one.
        if (m_isSuspended)
            return;
        requestFunctionTapRebuild();
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap keymapChanged location=", keyboardEventLayerName(layer),
                                              " generation=", generation));
    });
}

void HotKeyManager::scheduleDisabledTapRecovery(KeyboardEventLayer layer, std::uint32_t type, std::uint64_t context)
{
    const std::optional<std::uint64_t> report = m_tapSet.generations().disabledReport(layer, context);
    if (!report)
        return;
    const std::uint64_t generation = *report;
    enqueueRecoveryJob(generation, [=, this] {
        // Another context means that the tap was replaced after it sent this report, so the new
        // tap must not be punished for it.
        if (m_isSuspended || m_tapSet.context(layer) != context)
            return;
        // Entered here so that recoverFunctionTap does not reset the gesture a second time under
        // another reason.
        m_recoveringLayers.insert(layer);
        resetFunctionGesture(QStringLiteral("tapDisabled"));
        armResumeGate(m_keyState.functionFlags());
        m_tapSet.generations().disabledReportHandled(layer);
        // Noted before the recovery starts: if the policy now sets a later retryAfter, the call
        // below only schedules a retry instead of enabling the tap at once.
        m_functionTapRecovery[layer].disabled(m_clock.uptime(), type == KeyboardEvent::tapDisabledByUserInput);
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap disabled location=", keyboardEventLayerName(layer),
                                              " type=", type, " generation=", generation));
        recoverFunctionTap(layer, QStringLiteral("systemDisabled"));
    });
}

QString HotKeyManager::repairShortcuts()
{
    std::lock_guard lock(m_eventStateLock);
    QString text;
    // A problem with the desktop's shortcut service has its own advice, so it is preferred to the
    // general text about the permission.
    if (!isTrusted() && !desktopShortcutsMessage().isEmpty()) {
        text = desktopShortcutsMessage();
    } else if (!isTrusted()) {
        text = QStringLiteral(L10N_MARK("请在下方开启辅助功能权限，再试一次。"));
    } else if (!m_handlerInstalled) {
        text = QStringLiteral(L10N_MARK("快捷键尚未启动，请重新打开应用。"));
    } else {
        // A repair also ends a suspension; otherwise the health check below would return without
        // doing anything.
        m_isSuspended = false;
        invalidateRecoveryTasks();
        m_functionTapRecovery.clear();
        registerConfiguredHotKeys();
        ensureEventTapsAreHealthyLocked(QStringLiteral("userRepair"));
        // One enabled layer is enough for success. A pending rebuild is no failure either, as it
        // may only be waiting for keys to be released.
        if (eventTapsWanted() && !m_functionTapRebuildPending && !tapIsEnabled(KeyboardEventLayer::session)
            && !tapIsEnabled(KeyboardEventLayer::hardware)) {
            m_log.enqueue("hotkey repair failed reason=eventTapUnavailable");
            text = QStringLiteral(L10N_MARK("快捷键监听未能恢复，请检查辅助功能权限后重试。"));
        } else {
            m_log.enqueue("hotkey repair completed");
            text = takeoverStatusMessage();
        }
    }
    // Queued after whatever the registration published above, so this text is the one that
    // remains.
    publishTakeoverMessage(text);
    return text;
}

// MARK: takeover status

QString HotKeyManager::desktopShortcutsMessage() const
{
    return m_takeoverStatus.desktopShortcutsMessage();
}

QString HotKeyManager::takeoverStatusMessage() const
{
    std::lock_guard lock(m_eventStateLock);
    return m_takeoverStatus.message({m_functionTapRebuildPending, tapIsEnabled(KeyboardEventLayer::hardware),
                                     tapIsEnabled(KeyboardEventLayer::session)});
}

void HotKeyManager::refreshTakeoverStatus()
{
    publishTakeoverMessage(takeoverStatusMessage());
    // Queued, so the signal is emitted on this object's thread whichever thread calls.
    QMetaObject::invokeMethod(this, [this] { emit desktopKeysChanged(); }, Qt::QueuedConnection);
}

void HotKeyManager::publishTakeoverMessage(const QString& message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            // The stored message starts empty as an optional, so the first text is always
            // announced, even an empty one; after that only changes are.
            if (m_shortcutTakeoverMessage == message)
                return;
            m_shortcutTakeoverMessage = message;
            emit shortcutTakeoverMessageChanged(message);
        },
        Qt::QueuedConnection);
}

std::optional<QString> HotKeyManager::shortcutTakeoverMessage() const
{
    // Read without a lock: the value is written only on this object's thread, and callers must be
    // on it too.
    return m_shortcutTakeoverMessage;
}

HotKeyDiagnosticsSnapshot HotKeyManager::diagnosticsSnapshot() const
{
    // Process lists first: the tap callback must never wait for /proc behind this lock.
    HotKeyDiagnosticsSnapshot snapshot;
    snapshot.inputMethodProcesses = m_environmentReport.inputMethodProcesses();
    snapshot.competingApps = m_environmentReport.peerApps();
    // Held for the rest of the method, so all the tap fields describe the same moment.
    std::lock_guard lock(m_eventStateLock);
    const FunctionGestureEngine::LastEvent lastEvent = m_gesture.lastEvent();
    snapshot.lastFunctionEventAt = lastEvent.at;
    snapshot.lastFunctionEventDetail = lastEvent.detail;
    snapshot.accessibilityGranted = isTrusted();
    snapshot.sessionTapCreated = tapIsValid(KeyboardEventLayer::session);
    snapshot.hardwareTapCreated = tapIsValid(KeyboardEventLayer::hardware);
    snapshot.sessionTapEnabled = tapIsEnabled(KeyboardEventLayer::session);
    snapshot.hardwareTapEnabled = tapIsEnabled(KeyboardEventLayer::hardware);
    snapshot.functionTapCreated = snapshot.sessionTapCreated || snapshot.hardwareTapCreated;
    snapshot.functionTapEnabled = snapshot.sessionTapEnabled || snapshot.hardwareTapEnabled;
    // With only the hardware layer enabled, functionTapEnabled is true and this is true as well:
    // events arrive, but from one layer.
    snapshot.functionTapDegraded = !(snapshot.hardwareTapEnabled && snapshot.sessionTapEnabled);
    snapshot.isSuspended = m_isSuspended;
    snapshot.lastFunctionEventSource = m_lastFunctionEventSource;
    snapshot.lastFunctionEventIntercepted = m_lastFunctionEventIntercepted;
    if (const auto matched = m_gesture.lastMatchedAction())
        snapshot.lastFunctionMatchedAction = hotKeyActionTitle(*matched);
    return snapshot;
}

void HotKeyManager::logFunctionEnvironmentSnapshot(const QString& reason, bool force)
{
    m_environmentReport.log(reason, force);
}

std::optional<qint64> HotKeyManager::readFunctionKeySystemBehaviorValue()
{
    return m_environmentReport.readSystemBehaviorValue();
}

FunctionKeySystemBehavior HotKeyManager::functionKeySystemBehavior()
{
    return m_environmentReport.systemBehavior();
}

bool HotKeyManager::setFunctionKeySystemBehavior(const FunctionKeySystemBehavior& behavior)
{
    return m_environmentReport.setSystemBehavior(behavior);
}

// MARK: what log lines may name

void HotKeyManager::refreshLoggableKeys()
{
    // Needs to follow each change of the bindings, or log lines would judge keys by the old set.
    m_loggableKeys.setBoundKeys(m_bindings.keyCodes());
}

QString HotKeyManager::loggableKey(std::uint32_t keyCode) const
{
    return m_loggableKeys.name(keyCode);
}

std::vector<QString> HotKeyManager::loggableKeys(const std::set<std::uint32_t>& keys) const
{
    return m_loggableKeys.names(keys);
}
