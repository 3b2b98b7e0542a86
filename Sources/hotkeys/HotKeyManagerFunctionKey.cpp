// HotKeyManager: the tap callback and the state poll, which feed the Fn engine.
#include "hotkeys/HotKeyManager.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hotkeys/FunctionKeyCodes.h"
#include "hotkeys/EventTapRunLoopHost.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyCapture.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/input/KeyStateReader.h"

#include <QCoreApplication>

using namespace FunctionKeys;

// MARK: what the Fn engine asks of the manager

void HotKeyManager::triggerFunctionAction(HotKeyAction action, const QString& source,
                                          std::optional<FunctionHotKeyContext> context)
{
    trigger(action, source, context);
}

// Audio preparation starts before the callback and runs even when no callback is set.
void HotKeyManager::standaloneFunctionDown(HotKeyAction action, const QDateTime& at)
{
    m_relay.prepare(action, at);
    if (m_onStandaloneFunctionDown)
        m_onStandaloneFunctionDown(action, at);
}

void HotKeyManager::standaloneFunctionCancelled(HotKeyAction action, const QString& reason)
{
    if (m_onStandaloneFunctionCancelled)
        m_onStandaloneFunctionCancelled(action, reason);
}

void HotKeyManager::functionKeyNoticed(const QString& key)
{
    // The key name fills {0}: with the hardware tap enabled, "Fn" gives "已收到 Fn。"; otherwise the
    // text adds that the key cannot be intercepted first at present.
    publishTakeoverMessage(L10n::fill(tapIsEnabled(KeyboardEventLayer::hardware)
                                          ? QStringLiteral(L10N_MARK("已收到 {0}。"))
                                          : QStringLiteral(L10N_MARK("已收到 {0}；当前无法优先拦截。")),
                                      key));
}

void HotKeyManager::logFunctionEnvironment(const QString& reason, bool force)
{
    logFunctionEnvironmentSnapshot(reason, force);
}

void HotKeyManager::resetFunctionGesture(const QString& reason)
{
    // Callers such as the tap callback and the poll already hold this lock on the same thread, so
    // it has to be re-entrant.
    std::lock_guard lock(m_eventStateLock);
    m_gesture.reset(reason);
    m_heldKeys.resetReleaseTimer();
}

// MARK: the tap callback

void HotKeyManager::recordFunctionDecision(KeyboardEventLayer layer, bool intercepted, std::uint32_t keyCode,
                                           std::uint32_t type)
{
    // Called from the tap callback with the state lock held, since it reads the gesture and
    // overwrites the record of the last decision.
    m_lastFunctionEventSource = keyboardEventLayerName(layer);
    m_lastFunctionEventIntercepted = intercepted;
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey decision location=", keyboardEventLayerName(layer), " type=", type,
                                          " key=", loggableKey(keyCode), " intercepted=", intercepted, " gesture=",
                                          gestureOrNil(m_gesture.gestureID()), " downEventNs=",
                                          m_gesture.gestureDownTimestamp()));
}

// Both callers hold the state lock and the debt lock. True means a contended callback made the
// gesture unreliable and it has been dropped, so the caller must not feed the current event or
// poll into a gesture.
bool HotKeyManager::resetGestureAfterCallbackContention(std::uint64_t flags)
{
    if (!m_heldKeys.takeContentionReset())
        return false;
    resetFunctionGesture(QStringLiteral("callbackContention"));
    // The gate gets the flags of this very event or poll, so modifiers still down have to be
    // released before a new gesture can start.
    armResumeGate(flags);
    m_log.enqueue("hotkey functionTap gestureReset reason=callbackContention");
    return true;
}

// Decides whether one tap event is passed on or consumed. The order is fixed: tap notices, locks,
// choice of layer, key bookkeeping, gates, and last the gesture. Each stage can end the event, and
// a key press or flag change reaches the gesture's verdict only when no earlier stage has claimed
// it.
HotKeyManager::Verdict HotKeyManager::handleFunctionEventTap(KeyboardEventLayer layer, std::uint64_t context,
                                                             const KeyboardEvent& event)
{
    // Woken after the event's state change and the locks are released, so a tick deciding
    // to sleep either sees the change or is woken again.
    const WakeOnExit wake(*this);
    const std::uint32_t type = event.type;
    // Tap notices are handed on before any lock is tried, so contention cannot swallow a report
    // that the tap was disabled.
    if (type == KeyboardEvent::tapDisabledByTimeout || type == KeyboardEvent::tapDisabledByUserInput) {
        scheduleDisabledTapRecovery(layer, type, context);
        return Verdict::pass;
    }
    if (type == KeyboardEvent::keymapChanged) {
        scheduleKeymapRebuild(layer, context);
        return Verdict::pass;
    }
    const std::uint32_t keyCode = event.keyCode;
    const QString location = keyboardEventLayerName(layer);
    // This flag only chooses what gets logged; it has no influence on the verdict.
    const bool fnRelated = isFunctionKey(keyCode) || (event.flags & EventFlag::secondaryFn);
    if (fnRelated) {
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey raw location=", location, " type=", type, " key=",
                                              loggableKey(keyCode), " flags=", event.flags, " eventNs=",
                                              event.timestamp, " observedUptime=", m_clock.uptime()));
    }
    const qint64 ownProcess = QCoreApplication::applicationPid();
    const std::uint32_t k = normalised(keyCode);

    // The callback tries its locks and does not wait for them, because a tap whose callback stalls
    // can be disabled by timeout.
    std::unique_lock stateLock(m_eventStateLock, std::try_to_lock);
    if (!stateLock.owns_lock()) {
        if (fnRelated)
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey gate reason=stateLockContention eventNs=", event.timestamp,
                                                  " location=", location));
        // Without the state lock the gesture must not be touched. The ledger of held keys has its
        // own lock and can still answer for this event; if that is busy too, the event passes.
        std::unique_lock debtLock(m_callbackDebtLock, std::try_to_lock);
        if (!debtLock.owns_lock())
            return Verdict::pass;
        return m_heldKeys.contendedEvent(layer, event, k, ownProcess);
    }
    std::unique_lock debtLock(m_callbackDebtLock, std::try_to_lock);
    if (!debtLock.owns_lock()) {
        if (fnRelated)
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey gate reason=debtLockContention eventNs=", event.timestamp,
                                                  " location=", location));
        return Verdict::pass;
    }
    // Asked right after both locks are held, so a gesture that missed events is dropped before
    // this event can extend it.
    const bool contention = resetGestureAfterCallbackContention(event.flags);

    // Both taps can see the same event, and this picks the one that handles it. With both enabled,
    // an event with source process 0 is handled at the hardware layer and passed at the session
    // layer; one posted by another process is the reverse. If the preferred tap is not enabled,
    // the other layer steps in. Events from our own process are not handled.
    bool handled = event.sourceProcessID != ownProcess;
    if (handled) {
        if (event.sourceProcessID == 0)
            handled = layer == KeyboardEventLayer::hardware || !tapIsEnabled(KeyboardEventLayer::hardware);
        else
            handled = layer == KeyboardEventLayer::session || !tapIsEnabled(KeyboardEventLayer::session);
    }
    if (!handled) {
        if (fnRelated)
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey gate reason=otherEventLayer eventNs=", event.timestamp,
                                                  " location=", location));
        return Verdict::pass;
    }

    // Key presses and releases are reported ahead of the gates below, so the gesture's view of
    // which keys are down stays current while events are gated.
    if (type == KeyboardEvent::keyDown)
        m_gesture.keyWentDown(k);
    else if (type == KeyboardEvent::keyUp)
        m_gesture.keyWentUp(k);
    // The ledger may settle the event by itself, for instance the release of a key it holds.
    // Otherwise it says whether the event is owed, meaning it must be consumed even if the gesture
    // has no interest in it.
    const HeldKeyLedger::Noted noted = m_heldKeys.note(layer, event, k);
    if (noted.verdict) {
        if (noted.releasedHeldKey)
            recordFunctionDecision(layer, true, keyCode, type);
        return *noted.verdict;
    }
    const bool owed = noted.owed;

    QString gate;
    // The first match wins, and the order matters because consume() changes the resume gate: while
    // a layer is recovering or the manager is suspended, events do not count as the awaited
    // release.
    if (contention) {
        gate = QStringLiteral("contentionReset");
    } else if (m_recoveringLayers.contains(layer)) {
        gate = QStringLiteral("recovering");
    } else if (m_tapSet.generations().disabledReportWaits(layer)) {
        gate = QStringLiteral("recovering");
    } else if (m_isSuspended) {
        gate = QStringLiteral("suspended");
    } else if (m_resumeGate.consume(event.flags, false, m_clock.uptime())) {
        gate = QStringLiteral("waitingForRelease");
    } else if (m_functionTapRebuildPending) {
        gate = QStringLiteral("rebuildPending");
    }
    if (!gate.isEmpty()) {
        if (fnRelated)
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey gate reason=", gate, " eventNs=", event.timestamp,
                                                  " location=", location, " gesture=",
                                                  gestureOrNil(m_gesture.gestureID())));
        // A gate stops new gestures but not old debts: an owed flag change is still consumed,
        // anything else passes.
        return type == KeyboardEvent::flagsChanged && owed ? Verdict::consume : Verdict::pass;
    }

    Verdict verdict = Verdict::pass;
    const double observedAt = m_clock.uptime();
    if (type == KeyboardEvent::keyDown) {
        // An auto-repeat does not prepare audio again, though the gesture still sees it.
        if (!event.isRepeat)
            m_relay.prepare(keyCode, HotKeyCapture::carbonModifiers(event.flags), m_clock.now());
        verdict = m_gesture.keyDown(event, observedAt);
    } else if (type == KeyboardEvent::flagsChanged) {
        verdict = m_gesture.flagsChanged(event, observedAt);
    } else {
        return Verdict::pass;
    }

    if (verdict == Verdict::consume) {
        // Recorded in the ledger so that later events of this key can be matched to the consumed
        // one.
        m_heldKeys.consumed(layer, type, k);
        recordFunctionDecision(layer, true, keyCode, type);
        return Verdict::consume;
    }
    // The gesture let the event pass, but the debt noted earlier outranks that.
    if (owed) {
        recordFunctionDecision(layer, true, keyCode, type);
        return Verdict::consume;
    }
    if (isFunctionKey(keyCode))
        recordFunctionDecision(layer, false, keyCode, type);
    return Verdict::pass;
}

// MARK: the state poll

void HotKeyManager::pollFunctionState()
{
    // Declared before the lock, so it is destroyed after the lock is released, on the early
    // returns as well.
    const SleepOnExit settle(*this);
    std::unique_lock stateLock(m_eventStateLock, std::try_to_lock);
    if (!stateLock.owns_lock() || m_isSuspended)
        return;
    // Never a round trip under the state lock: an answer still on its way waits for the next tick.
    const std::optional<KeyStateReader::PolledKeys> keys = m_keyState.pollKeys();
    if (!keys)
        return;
    const std::uint64_t flags = keys->flags;
    {
        // Taken after the state lock, the same order as in the callback, and released before the
        // flags are handled.
        std::lock_guard debtLock(m_callbackDebtLock);
        if (resetGestureAfterCallbackContention(flags))
            return;
    }
    const double observedAt = m_clock.uptime();
    // While a layer recovers, held keys and the resume gate are still polled, but the gesture may
    // not make a transition.
    if (!m_recoveringLayers.empty()) {
        handlePolledFunctionFlags(*keys, observedAt, false);
        return;
    }
    const bool noDisabledReports = !m_tapSet.generations().anyDisabledReportWaits();
    handlePolledFunctionFlags(*keys, observedAt, noDisabledReports);
    // A pending rebuild waits until no modifier is down and no key is held, so a tap is not
    // replaced between a press and its release.
    if (noDisabledReports && m_functionTapRebuildPending && !(flags & modifierMask) && !m_heldKeys.holdsKeys())
        installFunctionEventTapIfNeeded();
}

// If either lock is busy the poll simply stays awake and the question comes up again later.
void HotKeyManager::sleepFunctionStatePollIfIdle()
{
    std::unique_lock stateLock(m_eventStateLock, std::try_to_lock);
    if (!stateLock.owns_lock())
        return;
    std::unique_lock debtLock(m_callbackDebtLock, std::try_to_lock);
    if (!debtLock.owns_lock())
        return;
    // Marked asleep before the state is read. A change that comes after the read then finds the
    // poll asleep and can wake it; marking afterwards could lose that wake.
    m_statePoll.markAsleep();
    const bool disabledReports = m_tapSet.generations().anyDisabledReportWaits();
    const bool settled = !m_gesture.fnKeyIsDown() && !m_gesture.releasePending() && m_heldKeys.settled()
        && !m_functionTapRebuildPending && m_recoveringLayers.empty() && !disabledReports && !m_resumeGate.isWaiting();
    // Suspension lets the poll sleep whatever is unfinished; otherwise one open item, such as a
    // pending release or a waiting gate, keeps it awake.
    if (!m_isSuspended && !settled) {
        m_statePoll.markAwake();
        return;
    }
    // A release timing begun before the sleep must not carry over into the first tick after it.
    m_heldKeys.resetReleaseTimer();
    m_statePoll.stopFromTick();
}

void HotKeyManager::handlePolledFunctionFlags(const KeyStateReader::PolledKeys& keys, double observedAt,
                                              bool allowGestureTransition)
{
    std::lock_guard stateLock(m_eventStateLock);
    const std::uint64_t flags = keys.flags;
    // The ledger is polled before the gate, so held keys are followed even while the gate keeps
    // the gesture from seeing the flags.
    m_heldKeys.poll(keys, observedAt);
    if (m_resumeGate.consume(flags, true, observedAt))
        return;
    m_gesture.pollRelease(flags, observedAt, allowGestureTransition);
}
