/*
 * Turns key events and poll ticks into input for the gesture engine and answers each event with
 * pass or consume. An event tries for the state lock, then the debt lock, without waiting for
 * either; next come the choice of layer, the held-key ledger, the gates and the gesture. When the
 * state is busy the ledger answers alone, and a later event or tick that gets both locks resets
 * the gesture. An event wakes the poll on its way out, and the poll stops itself once nothing is
 * pending.
 */
#include "hotkeys/FunctionEventFeed.h"

#include "hotkeys/EventTapSupervisor.h"
#include "hotkeys/FunctionGestureEngine.h"
#include "hotkeys/FunctionKeyCodes.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyDiagnostics.h"
#include "hotkeys/HotKeyEarlyMicrophone.h"
#include "hotkeys/HotKeyResumeGate.h"
#include "platform/Clock.h"

#include <QCoreApplication>

using namespace FunctionKeys;

FunctionEventFeed::FunctionEventFeed(Parts parts)
    : m_stateLock(parts.stateLock)
    , m_keyState(parts.keyState)
    , m_clock(parts.clock)
    , m_log(parts.log)
    , m_gesture(parts.gesture)
    , m_resumeGate(parts.resumeGate)
    , m_taps(parts.taps)
    , m_microphone(parts.microphone)
    , m_diagnostics(parts.diagnostics)
    , m_suspended(std::move(parts.suspended))
{
}

FunctionEventFeed::WakeOnExit::~WakeOnExit()
{
    feed.m_taps.statePoll().wake();
}

void FunctionEventFeed::resetGesture(const QString& reason)
{
    std::lock_guard lock(m_stateLock);
    m_gesture.reset(reason);
    m_heldKeys.resetReleaseTimer();
}

void FunctionEventFeed::armResumeGate(std::uint64_t flags)
{
    m_resumeGate.arm(flags);
    // The gate needs ticks to open, and the poll may be asleep; sleepIfIdle() then keeps it
    // running while the gate waits.
    m_taps.statePoll().wake();
}

bool FunctionEventFeed::holdsKeysNow()
{
    std::lock_guard debtLock(m_callbackDebtLock);
    return m_heldKeys.holdsKeys();
}

void FunctionEventFeed::removeTaps()
{
    std::lock_guard lock(m_stateLock);
    resetGesture(QStringLiteral("tapRemoved"));
    // Taken after the state lock, as in handle(), poll() and sleepIfIdle(); a thread waiting for
    // them the other way round could deadlock with this one.
    std::lock_guard debtLock(m_callbackDebtLock);
    m_heldKeys.clear();
    m_taps.removeTaps();
}

// MARK: the tap callback

bool FunctionEventFeed::resetGestureAfterContention(std::uint64_t flags)
{
    // The callers hold both locks. Events answered during contention never reached the gesture, so
    // what it knows is out of date; the armed gate then waits out the keys still down.
    if (!m_heldKeys.takeContentionReset())
        return false;
    resetGesture(QStringLiteral("callbackContention"));
    armResumeGate(flags);
    m_log.enqueue("hotkey functionTap gestureReset reason=callbackContention");
    return true;
}

bool FunctionEventFeed::handledBy(KeyboardEventLayer layer, qint64 sourceProcessID, qint64 ownProcess) const
{
    if (sourceProcessID == ownProcess)
        return false;
    // With both taps on, an event from process 0 goes to the hardware layer and one from process
    // 4321, say, to the session layer; the other layer lets it pass. With the hardware tap off,
    // the session layer takes both.
    if (sourceProcessID == 0)
        return layer == KeyboardEventLayer::hardware || !m_taps.isEnabled(KeyboardEventLayer::hardware);
    return layer == KeyboardEventLayer::session || !m_taps.isEnabled(KeyboardEventLayer::session);
}

QString FunctionEventFeed::gate(KeyboardEventLayer layer, const KeyboardEvent& event, bool contention)
{
    if (contention)
        return QStringLiteral("contentionReset");
    if (m_taps.holdsBack(layer))
        return QStringLiteral("recovering");
    if (m_suspended())
        return QStringLiteral("suspended");
    if (m_resumeGate.consume(event.flags, false, m_clock.uptime()))
        return QStringLiteral("waitingForRelease");
    if (m_taps.rebuildPending())
        return QStringLiteral("rebuildPending");
    return {};
}

KeyboardEventVerdict FunctionEventFeed::handle(KeyboardEventLayer layer, std::uint64_t context,
                                               const KeyboardEvent& event)
{
    // Woken after the event's state change and the locks are released, so a tick deciding
    // to sleep either sees the change or is woken again.
    const WakeOnExit wake {*this};
    const std::uint32_t type = event.type;
    // Handled ahead of the locks: the supervisor only queues a job for these, so they get through
    // however busy the state is.
    if (type == KeyboardEvent::tapDisabledByTimeout || type == KeyboardEvent::tapDisabledByUserInput) {
        m_taps.tapDisabled(layer, type, context);
        return Verdict::pass;
    }
    if (type == KeyboardEvent::keymapChanged) {
        m_taps.keymapChanged(layer, context);
        return Verdict::pass;
    }
    const std::uint32_t keyCode = event.keyCode;
    const QString location = keyboardEventLayerName(layer);
    const bool fnRelated = isFunctionKey(keyCode) || (event.flags & EventFlag::secondaryFn);
    if (fnRelated) {
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey raw location=", location, " type=", type, " key=",
                                              m_diagnostics.loggableKey(keyCode), " flags=", event.flags,
                                              " eventNs=", event.timestamp, " observedUptime=", m_clock.uptime()));
    }
    const qint64 ownProcess = QCoreApplication::applicationPid();
    const std::uint32_t k = normalised(keyCode);

    std::unique_lock stateLock(m_stateLock, std::try_to_lock);
    if (!stateLock.owns_lock()) {
        if (fnRelated)
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey gate reason=stateLockContention eventNs=", event.timestamp,
                                                  " location=", location));
        // The ledger is all that can be used without the state lock; if its lock is busy too, the
        // event passes unrecorded.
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
    // Done before the layer check, so an event of either layer settles it; the gate stays armed
    // even when this event turns out to belong to the other layer.
    const bool contention = resetGestureAfterContention(event.flags);

    if (!handledBy(layer, event.sourceProcessID, ownProcess)) {
        if (fnRelated)
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey gate reason=otherEventLayer eventNs=", event.timestamp,
                                                  " location=", location));
        return Verdict::pass;
    }

    // Told ahead of the gates, so the gesture still hears which keys go down and up while it may
    // not act on them.
    if (type == KeyboardEvent::keyDown)
        m_gesture.keyWentDown(k);
    else if (type == KeyboardEvent::keyUp)
        m_gesture.keyWentUp(k);
    const HeldKeyLedger::Noted noted = m_heldKeys.note(layer, event, k);
    // The ledger's own verdict ends the event before the gates, so the release of a held-back key
    // is answered even during a repair or suspension.
    if (noted.verdict) {
        if (noted.releasedHeldKey)
            m_diagnostics.recordDecision(layer, true, keyCode, type, m_gesture);
        return *noted.verdict;
    }
    const bool owed = noted.owed;

    if (const QString reason = gate(layer, event, contention); !reason.isEmpty()) {
        if (fnRelated)
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey gate reason=", reason, " eventNs=", event.timestamp,
                                                  " location=", location, " gesture=",
                                                  gestureOrNil(m_gesture.gestureID())));
        // A flags change that the ledger marks as owed is swallowed even while gated.
        return type == KeyboardEvent::flagsChanged && owed ? Verdict::consume : Verdict::pass;
    }

    Verdict verdict = Verdict::pass;
    const double observedAt = m_clock.uptime();
    if (type == KeyboardEvent::keyDown) {
        m_microphone.keyWentDown(event);
        verdict = m_gesture.keyDown(event, observedAt);
    } else if (type == KeyboardEvent::flagsChanged) {
        verdict = m_gesture.flagsChanged(event, observedAt);
    } else {
        return Verdict::pass;
    }

    if (verdict == Verdict::consume) {
        m_heldKeys.consumed(layer, type, k);
        m_diagnostics.recordDecision(layer, true, keyCode, type, m_gesture);
        return Verdict::consume;
    }
    if (owed) {
        m_diagnostics.recordDecision(layer, true, keyCode, type, m_gesture);
        return Verdict::consume;
    }
    if (isFunctionKey(keyCode))
        m_diagnostics.recordDecision(layer, false, keyCode, type, m_gesture);
    return Verdict::pass;
}

// MARK: the state poll

void FunctionEventFeed::poll()
{
    // Declared before the lock and so destroyed after it, on the early returns too: sleepIfIdle()
    // runs once this tick has let go of the state lock.
    const SleepOnExit settle {*this};
    std::unique_lock stateLock(m_stateLock, std::try_to_lock);
    if (!stateLock.owns_lock() || m_suspended())
        return;
    // Never a round trip under the state lock: an answer still on its way waits for the next tick.
    const std::optional<KeyStateReader::PolledKeys> keys = m_keyState.pollKeys();
    if (!keys)
        return;
    const std::uint64_t flags = keys->flags;
    {
        // This lock is not recursive and removeTaps() takes it too, so it is held for this check
        // only and is free again before install() may remove the taps.
        std::lock_guard debtLock(m_callbackDebtLock);
        if (resetGestureAfterContention(flags))
            return;
    }
    const double observedAt = m_clock.uptime();
    if (m_taps.anyLayerRecovering()) {
        handlePolledFlags(*keys, observedAt, false);
        return;
    }
    const bool noDisabledReports = !m_taps.anyDisabledReportWaits();
    handlePolledFlags(*keys, observedAt, noDisabledReports);
    if (noDisabledReports && m_taps.rebuildPending() && !(flags & modifierMask) && !m_heldKeys.holdsKeys())
        m_taps.install();
}

void FunctionEventFeed::sleepIfIdle()
{
    // If either lock is busy the timer simply stays on, and the next tick tries again.
    std::unique_lock stateLock(m_stateLock, std::try_to_lock);
    if (!stateLock.owns_lock())
        return;
    std::unique_lock debtLock(m_callbackDebtLock, std::try_to_lock);
    if (!debtLock.owns_lock())
        return;
    FunctionStatePoll& statePoll = m_taps.statePoll();
    // Marked before the conditions are read: an event that changes them afterwards finds the poll
    // asleep and wakes it, whereas marking last could lose that wake.
    statePoll.markAsleep();
    const bool disabledReports = m_taps.anyDisabledReportWaits();
    const bool settled = !m_gesture.fnKeyIsDown() && !m_gesture.releasePending() && m_heldKeys.settled()
        && !m_taps.rebuildPending() && !m_taps.anyLayerRecovering() && !disabledReports && !m_resumeGate.isWaiting();
    // Suspension lets the poll sleep whatever is still pending.
    if (!m_suspended() && !settled) {
        statePoll.markAwake();
        return;
    }
    m_heldKeys.resetReleaseTimer();
    statePoll.stopFromTick();
}

void FunctionEventFeed::handlePolledFlags(const KeyStateReader::PolledKeys& keys, double observedAt,
                                          bool allowGestureTransition)
{
    std::lock_guard stateLock(m_stateLock);
    const std::uint64_t flags = keys.flags;
    // The ledger sees the keys on every call, the gesture only when the resume gate lets them
    // through.
    m_heldKeys.poll(keys, observedAt);
    if (m_resumeGate.consume(flags, true, observedAt))
        return;
    m_gesture.pollRelease(flags, observedAt, allowGestureTransition);
}
