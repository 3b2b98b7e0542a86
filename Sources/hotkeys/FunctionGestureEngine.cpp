/*
 * Turns keyboard events and key-state polls into the actions bound to Fn alone, Fn + Shift and Fn
 * with another key. keyWentDown() and keyWentUp() keep the set of held keys that flagsChanged()
 * and keyDown() judge by. transition() opens a gesture when Fn goes down and closes it when Fn
 * goes up; it is reached from flagsChanged() and, for a release the taps missed, from
 * pollRelease(). Fn alone waits as a pending action until that release, while the other two fire
 * at once and call it off. After a polled release, a short-lived handoff lets a late chord still
 * claim the same gesture.
 */
#include "hotkeys/FunctionGestureEngine.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hotkeys/FunctionKeyCodes.h"
#include "hotkeys/HotKeyBindingStore.h"
#include "hotkeys/HotKeyCapture.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyTriggerNames.h"
#include "platform/Clock.h"
#include "platform/input/KeyStateReader.h"

using namespace FunctionKeys;

namespace {

QString titleOrNil(const std::optional<HotKeyAction>& action)
{
    return action ? hotKeyActionTitle(*action) : QStringLiteral("nil");
}

std::vector<std::uint32_t> sorted(const std::set<std::uint32_t>& keys)
{
    return {keys.begin(), keys.end()};
}

} // namespace

FunctionGestureEngine::FunctionGestureEngine(const HotKeyBindingStore& bindings, const HotKeyTriggerNames& names,
                                             KeyStateReader& keyState, Clock& clock, HotKeyDiagnosticLog& log,
                                             FunctionGestureHost& host)
    : m_bindings(bindings)
    , m_names(names)
    , m_keyState(keyState)
    , m_clock(clock)
    , m_log(log)
    , m_host(host)
{
}

FunctionGestureEngine::LastEvent FunctionGestureEngine::lastEvent() const
{
    std::lock_guard lock(m_lastEventLock);
    return m_lastEvent;
}

void FunctionGestureEngine::keyWentDown(std::uint32_t keyCode)
{
    // A fresh press clears the mark left by an earlier chord, so the same key can fire again; the
    // held-key set ignores duplicates.
    m_chordTriggeredKeys.erase(keyCode);
    m_pressedKeys.insert(keyCode);
}

void FunctionGestureEngine::keyWentUp(std::uint32_t keyCode)
{
    m_pressedKeys.erase(keyCode);
    m_chordTriggeredKeys.erase(keyCode);
}

void FunctionGestureEngine::abandonForRebuild()
{
    cancelStandalone(QStringLiteral("rebuild"));
    // Fn and the held keys keep their recorded state. This flag makes the coming release play
    // nothing and stays set until the next Fn press or reset() clears it.
    m_gestureCancelled = true;
}

// MARK: recognition helpers

bool FunctionGestureEngine::hasPressedNonModifierKeys() const
{
    return std::any_of(m_pressedKeys.begin(), m_pressedKeys.end(),
                       [](std::uint32_t key) { return !isModifierKey(key); });
}

std::optional<HotKeyAction> FunctionGestureEngine::modifiedAction(std::uint32_t keyCode, std::uint64_t flags) const
{
    const std::pair<std::uint32_t, std::uint64_t> bits[] = {
        {CarbonModifier::function, EventFlag::secondaryFn}, {CarbonModifier::command, EventFlag::command},
        {CarbonModifier::option, EventFlag::option}, {CarbonModifier::control, EventFlag::control},
        {CarbonModifier::shift, EventFlag::shift}};
    for (const HotKeyAction action : allHotKeyActions) {
        for (const HotKeyBinding& binding : m_bindings.bindings(action)) {
            if (binding.keyCode != keyCode || binding.keyCode == functionKeyCode)
                continue;
            // The five modifiers must agree both ways. A binding of Fn + Shift + key fails against
            // flags with Fn only, and a binding of Fn + key fails while Shift is held as well.
            const bool agrees = std::all_of(std::begin(bits), std::end(bits), [&](const auto& bit) {
                return ((binding.modifiers & bit.first) != 0) == ((flags & bit.second) != 0);
            });
            if (agrees)
                return action;
        }
    }
    return std::nullopt;
}

// Looks up Fn alone with no modifier bits, although the event itself carries the Fn flag;
// shiftAction() does include the function bit.
std::optional<HotKeyAction> FunctionGestureEngine::aloneAction() const
{
    return m_bindings.action(HotKeyBinding {functionKeyCode, 0, {}});
}

std::optional<HotKeyAction> FunctionGestureEngine::shiftAction() const
{
    return m_bindings.action(HotKeyBinding {functionKeyCode, CarbonModifier::function | CarbonModifier::shift, {}});
}

void FunctionGestureEngine::recordEvent(const QString& detail)
{
    const QDateTime now = m_clock.now();
    std::lock_guard lock(m_lastEventLock);
    m_lastEvent = {now, detail};
}

void FunctionGestureEngine::cancelStandalone(const QString& reason)
{
    if (m_pendingStandaloneAction)
        m_host.standaloneFunctionCancelled(*m_pendingStandaloneAction, reason);
    m_pendingStandaloneAction.reset();
}

// Drops keys whose release was not reported. One stale entry would make a later chord look like
// two keys held and block it.
void FunctionGestureEngine::reconcilePressedKeys(const QString& reason, std::optional<std::uint32_t> preserving)
{
    std::set<std::uint32_t> stale;
    for (const std::uint32_t key : m_pressedKeys) {
        // An empty `preserving` differs from every key code, so it spares none. Modifier keys are
        // left alone, and a key counts as stale when both readings say it is up.
        if (!isModifierKey(key) && key != preserving && !m_keyState.keyIsDown(key) && !m_keyState.sessionKeyIsDown(key))
            stale.insert(key);
    }
    if (stale.empty())
        return;
    for (const std::uint32_t key : stale) {
        m_pressedKeys.erase(key);
        m_chordTriggeredKeys.erase(key);
    }
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap reconcilePressedKeys reason=", reason,
                                          " releasedKeys=", m_host.loggableKeys(stale), " pressedKeys=",
                                          m_host.loggableKeys(m_pressedKeys)));
}

// Covers a key that was already held when Fn or another modifier arrived, where no new key-down
// comes to start the chord. Returns true once an action has fired.
bool FunctionGestureEngine::triggerPressedKeyIfNeeded(std::uint64_t flags)
{
    if (!(flags & EventFlag::secondaryFn) || !hasPressedNonModifierKeys())
        return false;
    std::set<std::uint32_t> nonModifiers;
    for (const std::uint32_t key : m_pressedKeys) {
        if (!isModifierKey(key))
            nonModifiers.insert(key);
    }
    for (const std::uint32_t key : sorted(m_pressedKeys)) {
        if (m_chordTriggeredKeys.contains(key))
            continue;
        // The key must be the sole non-modifier held: with A and B down, the set {A, B} equals
        // neither {A} nor {B} and nothing fires. Modifier keys in m_pressedKeys fail this test
        // too.
        if (nonModifiers != std::set<std::uint32_t> {key})
            continue;
        const auto action = modifiedAction(key, flags);
        if (!action)
            continue;
        cancelStandalone(QStringLiteral("functionCombo"));
        m_gestureCancelled = true;
        m_chordTriggeredKeys.insert(key);
        recordEvent(L10n::fill(QStringLiteral(L10N_MARK("收到组合键 keyCode={0}，触发{1}")), QString::number(key),
                                       hotKeyActionTitle(*action)));
        fire(*action, QStringLiteral("functionTap.keyDown"));
        return true;
    }
    return false;
}

// MARK: the Fn state transition

void FunctionGestureEngine::transition(std::uint64_t flags, const QString& source, double observedAt,
                                                  std::uint64_t eventTimestamp)
{
    // Cleared before the early return, so a report that leaves Fn unchanged still calls off a
    // polled release awaiting confirmation.
    m_polledReleaseObservedAt.reset();
    const bool down = flags & EventFlag::secondaryFn;
    if (down == m_fnKeyIsDown)
        return;
    m_fnKeyIsDown = down;

    if (down) {
        reconcilePressedKeys(QStringLiteral("fnDown"), std::nullopt);
        m_gestureID = QUuid::createUuid();
        m_gestureDownTimestamp = eventTimestamp;
        m_polledHandoff.reset();
        m_gestureCancelled = false;
        m_lastMatchedAction.reset();
        if (triggerPressedKeyIfNeeded(flags)) {
            m_gestureCancelled = true;
            m_pendingStandaloneAction.reset();
            return;
        }
        const std::uint64_t modifiers = flags & modifierMask;
        QString cancelReason = QStringLiteral("none");
        // Fn by itself waits for its release. Held keys or a missing binding leave nothing
        // pending, and cancelReason records which it was.
        if (modifiers == EventFlag::secondaryFn) {
            m_gestureCancelled = hasPressedNonModifierKeys();
            m_pendingStandaloneAction = m_gestureCancelled ? std::nullopt : aloneAction();
            if (m_gestureCancelled)
                cancelReason = QStringLiteral("otherKeysHeld");
            else if (!m_pendingStandaloneAction)
                cancelReason = QStringLiteral("missingBinding");
        } else if (modifiers == (EventFlag::secondaryFn | EventFlag::shift) && !hasPressedNonModifierKeys()
                   && shiftAction()) {
            // Shift was already down, so the action fires on the press of Fn. The flag stops
            // flagsChanged() from firing it a second time while Shift stays down.
            m_fnShiftTriggered = true;
            m_pendingStandaloneAction.reset();
            fire(*shiftAction(), QStringLiteral("functionTap.fnShift"));
            return;
        } else {
            cancelReason = QStringLiteral("extraModifiers");
            m_gestureCancelled = true;
            m_pendingStandaloneAction.reset();
        }
        recordEvent(L10n::fill(QStringLiteral(L10N_MARK("收到 {0} 按下")), m_names.functionTapDisplayName()));
        m_log.enqueue(HotKeyDiagnosticMessage(
            "hotkey functionTap fnDown pending=", titleOrNil(m_pendingStandaloneAction), " source=", source,
            " gesture=", gestureOrNil(m_gestureID), " eventNs=", eventTimestamp, " observedUptime=", observedAt,
            " flags=", flags, " modifiers=", modifiers, " pressedKeys=", m_host.loggableKeys(m_pressedKeys),
            " cancelReason=", cancelReason));
        if (m_pendingStandaloneAction) {
            m_host.standaloneFunctionDown(*m_pendingStandaloneAction, m_clock.now());
        }
        m_host.logFunctionEnvironment(QStringLiteral("fnDown"), false);
        return;
    }

    m_fnShiftTriggered = false;
    const std::optional<HotKeyAction> action = m_gestureCancelled ? std::nullopt : m_pendingStandaloneAction;
    m_pendingStandaloneAction.reset();
    if (!action) {
        m_host.logFunctionEnvironment(QStringLiteral("fnUpWithoutAction"), true);
    } else {
        // Keyboard events of this gesture may still arrive after a polled release. Keeping its id
        // and times lets a late chord be tied to the voice input fired below.
        if (source == QLatin1String("statePoll") && *action == HotKeyAction::voiceInput && m_gestureID)
            m_polledHandoff = PolledStandaloneHandoff {*m_gestureID, observedAt,
                                                                 m_gestureDownTimestamp, std::nullopt};
        recordEvent(L10n::fill(QStringLiteral(L10N_MARK("收到 {0} 松开，触发{1}")), m_names.functionTapDisplayName(),
                                       hotKeyActionTitle(*action)));
        fire(*action, QStringLiteral("functionTap.fnUp"));
    }
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap fnUp action=", titleOrNil(action), " source=", source,
                                          " gesture=", gestureOrNil(m_gestureID), " eventNs=", eventTimestamp,
                                          " observedUptime=", observedAt));
}

// MARK: events handed over by the tap callback

FunctionGestureEngine::Verdict FunctionGestureEngine::flagsChanged(const KeyboardEvent& event, double observedAt)
{
    const bool fnKey = isFunctionKey(event.keyCode);
    const bool fnFlag = event.flags & EventFlag::secondaryFn;
    const std::uint64_t modifiers = event.flags & modifierMask;
    const std::uint64_t fnShift = EventFlag::secondaryFn | EventFlag::shift;

    // A late Shift whose flags show Fn still down after a polled release. The state is restored by
    // hand, because transition() would open a new gesture and drop the handoff. A refused handoff
    // fires nothing, yet the event is consumed.
    if (!fnKey && m_polledHandoff && modifiers == fnShift && !hasPressedNonModifierKeys()) {
        if (const auto action = shiftAction()) {
            m_fnKeyIsDown = true;
            m_polledReleaseObservedAt.reset();
            m_gestureCancelled = true;
            m_fnShiftTriggered = true;
            if (const auto context = takePolledHandoff(*action, event, observedAt))
                fire(*action, QStringLiteral("functionTap.fnShift"), context);
            return Verdict::consume;
        }
    }
    // Both copies are taken before transition() changes the fields: the first shows whether this
    // event ended a hold, the second reveals a chord fired inside the call.
    const bool fnWasDown = m_fnKeyIsDown;
    const std::set<std::uint32_t> chordsBefore = m_chordTriggeredKeys;
    // The poll came first and its handoff is still open. The time of the tap's own release now
    // limits which events can belong to that gesture.
    if (fnKey && !fnFlag && m_polledHandoff)
        m_polledHandoff->realReleaseTimestamp = event.timestamp;
    if (!fnKey && !fnFlag)
        m_polledHandoff.reset();

    transition(event.flags, QStringLiteral("eventTap"), m_clock.uptime(), event.timestamp);

    if (m_chordTriggeredKeys != chordsBefore)
        return Verdict::consume;
    // Letting go of Shift arms Fn + Shift again within the same hold of Fn.
    if (!(event.flags & EventFlag::shift))
        m_fnShiftTriggered = false;

    if (fnKey && fnFlag) {
        if ((modifiers == EventFlag::secondaryFn && aloneAction())
            || (modifiers == fnShift && shiftAction()))
            return Verdict::consume;
        return Verdict::pass;
    }
    if (!fnKey && fnFlag) {
        // Another modifier changed under a held Fn. With Fn and a key down, adding Shift can
        // complete a binding that needs all three.
        if (triggerPressedKeyIfNeeded(event.flags))
            return Verdict::consume;
        if (modifiers == fnShift) {
            const auto action = shiftAction();
            // Shift joined a held Fn. The action fires once until Shift is released, and not while
            // another key is down.
            if (hasPressedNonModifierKeys() || m_fnShiftTriggered || !action)
                return Verdict::pass;
            m_fnShiftTriggered = true;
            cancelStandalone(QStringLiteral("functionCombo"));
            fire(*action, QStringLiteral("functionTap.fnShift"));
            return Verdict::consume;
        }
        if (modifiers == EventFlag::secondaryFn)
            return Verdict::pass;
        m_polledHandoff.reset();
        m_gestureCancelled = true;
        cancelStandalone(QStringLiteral("extraModifier"));
        return Verdict::pass;
    }
    if (fnKey && fnWasDown) {
        const QString key = m_names.functionTapDisplayName();
        recordEvent(L10n::fill(QStringLiteral(L10N_MARK("已收到 {0}")), key));
        m_host.functionKeyNoticed(key);
    }
    return Verdict::pass;
}

FunctionGestureEngine::Verdict FunctionGestureEngine::keyDown(const KeyboardEvent& event, double observedAt)
{
    const std::uint32_t keyCode = event.keyCode;
    if (!(event.flags & EventFlag::secondaryFn)) {
        m_polledHandoff.reset();
        if (m_pendingStandaloneAction) {
            cancelStandalone(QStringLiteral("nonFnKeyDown"));
            m_log.enqueue("hotkey functionTap cancelStandalone reason=nonFnKeyDown");
        }
        return Verdict::pass;
    }
    // The flag on the event shows that Fn is held, even if its press was missed or the poll had
    // already released it.
    m_fnKeyIsDown = true;
    m_polledReleaseObservedAt.reset();
    if (event.isRepeat)
        return Verdict::pass;
    // The key of this event is spared, so it stays recorded even if the readers do not show it as
    // down yet.
    reconcilePressedKeys(QStringLiteral("fnCombo"), keyCode);
    if (m_chordTriggeredKeys.contains(keyCode))
        return Verdict::consume;

    std::set<std::uint32_t> nonModifiers;
    for (const std::uint32_t key : m_pressedKeys) {
        if (!isModifierKey(key))
            nonModifiers.insert(key);
    }
    const auto action = modifiedAction(keyCode, event.flags);
    // An empty set is accepted as well as {keyCode}, so the match does not depend on the key
    // having been recorded first. A second held key or a missing binding makes this a foreign
    // combination, and the release of Fn then plays nothing.
    if (!(nonModifiers.empty() || nonModifiers == std::set<std::uint32_t> {keyCode}) || !action) {
        if (m_pendingStandaloneAction && keyCode != functionKeyCode) {
            cancelStandalone(QStringLiteral("otherFnCombo"));
            m_log.enqueue("hotkey functionTap cancelStandalone reason=otherFnCombo");
        }
        m_polledHandoff.reset();
        m_gestureCancelled = true;
        return Verdict::pass;
    }
    std::optional<FunctionHotKeyContext> context;
    if (m_gestureID)
        context = FunctionHotKeyContext {*m_gestureID, false};
    // These two actions can take over from a polled voice input. If that release was played at
    // uptime 12.00, a key at 12.20 has an age of 0.20 s and may carry the old gesture id; at 12.40
    // it is refused, and the key is consumed without firing.
    if ((*action == HotKeyAction::assistantVoiceInput || *action == HotKeyAction::translation)
        && m_polledHandoff) {
        m_pendingStandaloneAction.reset();
        m_gestureCancelled = true;
        m_chordTriggeredKeys.insert(keyCode);
        const auto handoff = takePolledHandoff(*action, event, observedAt);
        if (!handoff)
            return Verdict::consume;
        context = handoff;
    }
    m_polledHandoff.reset();
    cancelStandalone(QStringLiteral("functionCombo"));
    m_gestureCancelled = true;
    m_chordTriggeredKeys.insert(keyCode);
    const HotKeyBinding pressed {keyCode, HotKeyCapture::carbonModifiers(event.flags), HotKeyCapture::keyLabel(keyCode)};
    recordEvent(L10n::fill(QStringLiteral(L10N_MARK("收到 {0}，触发{1}")), m_names.displayName(pressed), hotKeyActionTitle(*action)));
    fire(*action, QStringLiteral("functionTap.keyDown"), context);
    return Verdict::consume;
}

std::optional<FunctionHotKeyContext> FunctionGestureEngine::takePolledHandoff(HotKeyAction action,
                                                                              const KeyboardEvent& event,
                                                                              double observedAt)
{
    if (!m_polledHandoff)
        return std::nullopt;
    // Taken out before the checks, so one handoff is accepted or refused once.
    const PolledStandaloneHandoff handoff = *m_polledHandoff;
    m_polledHandoff.reset();
    const double age = observedAt - handoff.releasedAt;
    const std::uint64_t t = event.timestamp;
    // The event must lie between the press and the real release. With a press at 1000 and a
    // release at 5000, 4000 fits, while 6000 and 0 are refused. Until a real release is seen the
    // upper bound is open, and a press time of 0 opens the lower one.
    const bool precedesRelease = !handoff.realReleaseTimestamp || (t != 0 && t <= *handoff.realReleaseTimestamp);
    const bool followsPress = handoff.downTimestamp == 0 || t >= handoff.downTimestamp;
    const auto ageMs = static_cast<qint64>(age * 1000);
    // A hair of tolerance: uptimes in seconds are not exact binary fractions.
    if (age >= 0 && age <= 0.3 + 1e-9 && precedesRelease && followsPress) {
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionGesture handoff gesture=", handoff.gestureID, " ageMs=",
                                              ageMs, " action=", hotKeyActionTitle(action), " eventNs=", t));
        return FunctionHotKeyContext {handoff.gestureID, true};
    }
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionGesture handoffRejected gesture=", handoff.gestureID,
                                          " ageMs=", ageMs, " precedesRelease=", precedesRelease,
                                          " followsPress=", followsPress, " eventNs=", t));
    return std::nullopt;
}

void FunctionGestureEngine::reset(const QString& reason)
{
    // Goes through the host, so it hears that a waiting action is lost. The held keys are
    // forgotten too: one still down counts again from its next keyWentDown(). The last event and
    // the timestamp of the last press remain.
    cancelStandalone(reason);
    m_gestureID.reset();
    m_polledHandoff.reset();
    m_fnKeyIsDown = false;
    m_fnShiftTriggered = false;
    m_gestureCancelled = false;
    m_pressedKeys.clear();
    m_chordTriggeredKeys.clear();
    m_polledReleaseObservedAt.reset();
    m_lastMatchedAction.reset();
}

// MARK: releases the poll confirms

void FunctionGestureEngine::pollRelease(std::uint64_t flags, double observedAt, bool allowGestureTransition)
{
    if (!m_fnKeyIsDown || (flags & EventFlag::secondaryFn)) {
        if (m_polledReleaseObservedAt) {
            m_log.enqueue("hotkey functionStatePoll releaseCancelled reason=fnStillDown");
            m_polledReleaseObservedAt.reset();
        }
        return;
    }
    // The first sighting starts the wait. With polls every 20 ms from 1.00, those at 1.02, 1.04
    // and 1.06 return and the one at 1.08 confirms. A poll that finds Fn down starts it over.
    if (!m_polledReleaseObservedAt) {
        m_polledReleaseObservedAt = observedAt;
        m_log.enqueue("hotkey functionStatePoll releasePending confirmationMs=80");
        return;
    }
    // A hair below 80 ms, so ticks 20 ms apart in floating point still confirm on the fourth.
    if (observedAt - *m_polledReleaseObservedAt < releaseConfirmation - 1e-9)
        return;
    if (allowGestureTransition) {
        // The time of this confirming poll becomes releasedAt in a handoff, so its 0.3 s run from
        // here and not from the first sighting. No keyboard event lies behind it, hence the
        // timestamp 0.
        transition(flags, QStringLiteral("statePoll"), observedAt, 0);
        return;
    }
    // The gesture is ended by hand, so the host learns that a waiting action is off and nothing
    // fires. With m_fnKeyIsDown false, a later report of the same release changes nothing in
    // transition().
    cancelStandalone(QStringLiteral("tapRecovery"));
    m_fnKeyIsDown = false;
    m_fnShiftTriggered = false;
    m_polledReleaseObservedAt.reset();
    m_gestureID.reset();
    m_gestureCancelled = true;
    m_log.enqueue("hotkey functionStatePoll releaseDiscarded reason=tapRecovery");
}
