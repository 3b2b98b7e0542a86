// The Fn engine of HotKeyManager: gesture recognition, the tap callback and the state poll.
#include "hotkeys/HotKeyManager.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hotkeys/EventTapRunLoopHost.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyCapture.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/input/KeyStateReader.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

constexpr std::uint32_t secondFunctionKeyCode = 179;
constexpr std::uint64_t modifierMask = 0x9E0000;
constexpr std::uint64_t allSideBits = 0x207F;
constexpr double releaseConfirmation = 0.08;

bool isFunctionKey(std::uint32_t keyCode)
{
    return keyCode == functionKeyCode || keyCode == secondFunctionKeyCode;
}

std::uint32_t normalised(std::uint32_t keyCode)
{
    return keyCode == secondFunctionKeyCode ? functionKeyCode : keyCode;
}

bool isModifierKey(std::uint32_t keyCode)
{
    switch (keyCode) {
    case 54: case 55: case 56: case 58: case 59: case 60: case 61: case 62: case 63: case 179: return true;
    default: return false;
    }
}

struct ModifierKey {
    std::uint64_t flag;
    std::uint64_t sideBit;
};

std::optional<ModifierKey> modifierKey(std::uint32_t keyCode)
{
    switch (keyCode) {
    case 56: return ModifierKey {0x20000, 0x2};
    case 60: return ModifierKey {0x20000, 0x4};
    case 59: return ModifierKey {0x40000, 0x1};
    case 62: return ModifierKey {0x40000, 0x2000};
    case 58: return ModifierKey {0x80000, 0x20};
    case 61: return ModifierKey {0x80000, 0x40};
    case 55: return ModifierKey {0x100000, 0x8};
    case 54: return ModifierKey {0x100000, 0x10};
    default: return std::nullopt;
    }
}

QString titleOrNil(const std::optional<HotKeyAction>& action)
{
    return action ? hotKeyActionTitle(*action) : QStringLiteral("nil");
}

QString gestureOrNil(const std::optional<QUuid>& gesture)
{
    return gesture ? hotKeyDescription(*gesture) : QStringLiteral("nil");
}

std::vector<std::uint32_t> sorted(const std::set<std::uint32_t>& keys)
{
    return {keys.begin(), keys.end()};
}

} // namespace

// MARK: recognition helpers

bool HotKeyManager::hasPressedNonModifierKeys() const
{
    return std::any_of(m_pressedFunctionKeys.begin(), m_pressedFunctionKeys.end(),
                       [](std::uint32_t key) { return !isModifierKey(key); });
}

std::optional<HotKeyAction> HotKeyManager::functionModifiedAction(std::uint32_t keyCode, std::uint64_t flags) const
{
    const std::pair<std::uint32_t, std::uint64_t> bits[] = {
        {CarbonModifier::function, EventFlag::secondaryFn}, {CarbonModifier::command, EventFlag::command},
        {CarbonModifier::option, EventFlag::option}, {CarbonModifier::control, EventFlag::control},
        {CarbonModifier::shift, EventFlag::shift}};
    for (const HotKeyAction action : allHotKeyActions) {
        for (const HotKeyBinding& binding : bindings(action)) {
            if (binding.keyCode != keyCode || binding.keyCode == functionKeyCode)
                continue;
            const bool agrees = std::all_of(std::begin(bits), std::end(bits), [&](const auto& bit) {
                return ((binding.modifiers & bit.first) != 0) == ((flags & bit.second) != 0);
            });
            if (agrees)
                return action;
        }
    }
    return std::nullopt;
}

std::optional<HotKeyAction> HotKeyManager::functionAloneAction() const
{
    return action(HotKeyBinding {functionKeyCode, 0, {}});
}

std::optional<HotKeyAction> HotKeyManager::functionShiftAction() const
{
    return action(HotKeyBinding {functionKeyCode, CarbonModifier::function | CarbonModifier::shift, {}});
}

void HotKeyManager::recordFunctionEvent(const QString& detail)
{
    const QDateTime now = m_clock.now();
    std::lock_guard lock(m_diagnosticsLock);
    m_lastFunctionEventAt = now;
    m_lastFunctionEventDetail = detail;
}

void HotKeyManager::cancelStandaloneFunctionAction(const QString& reason)
{
    if (m_pendingStandaloneFnAction && m_onStandaloneFunctionCancelled)
        m_onStandaloneFunctionCancelled(*m_pendingStandaloneFnAction, reason);
    m_pendingStandaloneFnAction.reset();
}

void HotKeyManager::reconcilePressedFunctionKeys(const QString& reason, std::optional<std::uint32_t> preserving)
{
    std::set<std::uint32_t> stale;
    for (const std::uint32_t key : m_pressedFunctionKeys) {
        if (!isModifierKey(key) && key != preserving && !m_keyState.keyIsDown(key) && !m_keyState.sessionKeyIsDown(key))
            stale.insert(key);
    }
    if (stale.empty())
        return;
    for (const std::uint32_t key : stale) {
        m_pressedFunctionKeys.erase(key);
        m_functionChordTriggeredKeys.erase(key);
    }
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap reconcilePressedKeys reason=", reason,
                                          " releasedKeys=", loggableKeys(stale), " pressedKeys=",
                                          loggableKeys(m_pressedFunctionKeys)));
}

bool HotKeyManager::triggerPressedFunctionKeyIfNeeded(std::uint64_t flags)
{
    if (!(flags & EventFlag::secondaryFn) || !hasPressedNonModifierKeys())
        return false;
    std::set<std::uint32_t> nonModifiers;
    for (const std::uint32_t key : m_pressedFunctionKeys) {
        if (!isModifierKey(key))
            nonModifiers.insert(key);
    }
    for (const std::uint32_t key : sorted(m_pressedFunctionKeys)) {
        if (m_functionChordTriggeredKeys.contains(key))
            continue;
        if (nonModifiers != std::set<std::uint32_t> {key})
            continue;
        const auto action = functionModifiedAction(key, flags);
        if (!action)
            continue;
        cancelStandaloneFunctionAction(QStringLiteral("functionCombo"));
        m_functionGestureCancelled = true;
        m_functionChordTriggeredKeys.insert(key);
        recordFunctionEvent(L10n::fill(QStringLiteral(L10N_MARK("收到组合键 keyCode={0}，触发{1}")), QString::number(key),
                                       hotKeyActionTitle(*action)));
        trigger(*action, QStringLiteral("functionTap.keyDown"));
        return true;
    }
    return false;
}

// MARK: the Fn state transition

void HotKeyManager::handleFunctionStateTransition(std::uint64_t flags, const QString& source, double observedAt,
                                                  std::uint64_t eventTimestamp)
{
    m_polledFunctionReleaseObservedAt.reset();
    const bool down = flags & EventFlag::secondaryFn;
    if (down == m_fnKeyIsDown)
        return;
    m_fnKeyIsDown = down;

    if (down) {
        reconcilePressedFunctionKeys(QStringLiteral("fnDown"), std::nullopt);
        m_functionGestureID = QUuid::createUuid();
        m_functionGestureDownTimestamp = eventTimestamp;
        m_polledStandaloneHandoff.reset();
        m_functionGestureCancelled = false;
        m_lastFunctionMatchedAction.reset();
        if (triggerPressedFunctionKeyIfNeeded(flags)) {
            m_functionGestureCancelled = true;
            m_pendingStandaloneFnAction.reset();
            return;
        }
        const std::uint64_t modifiers = flags & modifierMask;
        QString cancelReason = QStringLiteral("none");
        if (modifiers == EventFlag::secondaryFn) {
            m_functionGestureCancelled = hasPressedNonModifierKeys();
            m_pendingStandaloneFnAction = m_functionGestureCancelled ? std::nullopt : functionAloneAction();
            if (m_functionGestureCancelled)
                cancelReason = QStringLiteral("otherKeysHeld");
            else if (!m_pendingStandaloneFnAction)
                cancelReason = QStringLiteral("missingBinding");
        } else if (modifiers == (EventFlag::secondaryFn | EventFlag::shift) && !hasPressedNonModifierKeys()
                   && functionShiftAction()) {
            m_fnShiftTranslationTriggered = true;
            m_pendingStandaloneFnAction.reset();
            trigger(*functionShiftAction(), QStringLiteral("functionTap.fnShift"));
            return;
        } else {
            cancelReason = QStringLiteral("extraModifiers");
            m_functionGestureCancelled = true;
            m_pendingStandaloneFnAction.reset();
        }
        recordFunctionEvent(L10n::fill(QStringLiteral(L10N_MARK("收到 {0} 按下")), functionTapDisplayName()));
        m_log.enqueue(HotKeyDiagnosticMessage(
            "hotkey functionTap fnDown pending=", titleOrNil(m_pendingStandaloneFnAction), " source=", source,
            " gesture=", gestureOrNil(m_functionGestureID), " eventNs=", eventTimestamp, " observedUptime=", observedAt,
            " flags=", flags, " modifiers=", modifiers, " pressedKeys=", loggableKeys(m_pressedFunctionKeys),
            " cancelReason=", cancelReason));
        if (m_pendingStandaloneFnAction) {
            const QDateTime now = m_clock.now();
            m_relay.prepare(*m_pendingStandaloneFnAction, now);
            if (m_onStandaloneFunctionDown)
                m_onStandaloneFunctionDown(*m_pendingStandaloneFnAction, now);
        }
        logFunctionEnvironmentSnapshot(QStringLiteral("fnDown"), false);
        return;
    }

    m_fnShiftTranslationTriggered = false;
    const std::optional<HotKeyAction> action = m_functionGestureCancelled ? std::nullopt : m_pendingStandaloneFnAction;
    m_pendingStandaloneFnAction.reset();
    if (!action) {
        logFunctionEnvironmentSnapshot(QStringLiteral("fnUpWithoutAction"), true);
    } else {
        if (source == QLatin1String("statePoll") && *action == HotKeyAction::voiceInput && m_functionGestureID)
            m_polledStandaloneHandoff = PolledStandaloneHandoff {*m_functionGestureID, observedAt,
                                                                 m_functionGestureDownTimestamp, std::nullopt};
        recordFunctionEvent(L10n::fill(QStringLiteral(L10N_MARK("收到 {0} 松开，触发{1}")), functionTapDisplayName(),
                                       hotKeyActionTitle(*action)));
        trigger(*action, QStringLiteral("functionTap.fnUp"));
    }
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey functionTap fnUp action=", titleOrNil(action), " source=", source,
                                          " gesture=", gestureOrNil(m_functionGestureID), " eventNs=", eventTimestamp,
                                          " observedUptime=", observedAt));
}

// MARK: events handed over by the tap callback

HotKeyManager::Verdict HotKeyManager::handleFunctionFlagsChanged(const KeyboardEvent& event, double observedAt)
{
    const bool fnKey = isFunctionKey(event.keyCode);
    const bool fnFlag = event.flags & EventFlag::secondaryFn;
    const std::uint64_t modifiers = event.flags & modifierMask;
    const std::uint64_t fnShift = EventFlag::secondaryFn | EventFlag::shift;

    if (!fnKey && m_polledStandaloneHandoff && modifiers == fnShift && !hasPressedNonModifierKeys()) {
        if (const auto action = functionShiftAction()) {
            m_fnKeyIsDown = true;
            m_polledFunctionReleaseObservedAt.reset();
            m_functionGestureCancelled = true;
            m_fnShiftTranslationTriggered = true;
            if (const auto context = takePolledFunctionHandoff(*action, event, observedAt))
                trigger(*action, QStringLiteral("functionTap.fnShift"), context);
            return Verdict::consume;
        }
    }
    const bool fnWasDown = m_fnKeyIsDown;
    const std::set<std::uint32_t> chordsBefore = m_functionChordTriggeredKeys;
    if (fnKey && !fnFlag && m_polledStandaloneHandoff)
        m_polledStandaloneHandoff->realReleaseTimestamp = event.timestamp;
    if (!fnKey && !fnFlag)
        m_polledStandaloneHandoff.reset();

    handleFunctionStateTransition(event.flags, QStringLiteral("eventTap"), m_clock.uptime(), event.timestamp);

    if (m_functionChordTriggeredKeys != chordsBefore)
        return Verdict::consume;
    if (!(event.flags & EventFlag::shift))
        m_fnShiftTranslationTriggered = false;

    if (fnKey && fnFlag) {
        if ((modifiers == EventFlag::secondaryFn && functionAloneAction())
            || (modifiers == fnShift && functionShiftAction()))
            return Verdict::consume;
        return Verdict::pass;
    }
    if (!fnKey && fnFlag) {
        if (triggerPressedFunctionKeyIfNeeded(event.flags))
            return Verdict::consume;
        if (modifiers == fnShift) {
            const auto action = functionShiftAction();
            if (hasPressedNonModifierKeys() || m_fnShiftTranslationTriggered || !action)
                return Verdict::pass;
            m_fnShiftTranslationTriggered = true;
            cancelStandaloneFunctionAction(QStringLiteral("functionCombo"));
            trigger(*action, QStringLiteral("functionTap.fnShift"));
            return Verdict::consume;
        }
        if (modifiers == EventFlag::secondaryFn)
            return Verdict::pass;
        m_polledStandaloneHandoff.reset();
        m_functionGestureCancelled = true;
        cancelStandaloneFunctionAction(QStringLiteral("extraModifier"));
        return Verdict::pass;
    }
    if (fnKey && fnWasDown) {
        const QString key = functionTapDisplayName();
        recordFunctionEvent(L10n::fill(QStringLiteral(L10N_MARK("已收到 {0}")), key));
        publishTakeoverMessage(L10n::fill(tapIsEnabled(KeyboardEventLayer::hardware)
                                              ? QStringLiteral(L10N_MARK("已收到 {0}。"))
                                              : QStringLiteral(L10N_MARK("已收到 {0}；当前无法优先拦截。")),
                                          key));
    }
    return Verdict::pass;
}

HotKeyManager::Verdict HotKeyManager::handleFunctionKeyDown(const KeyboardEvent& event, double observedAt)
{
    const std::uint32_t keyCode = event.keyCode;
    if (!(event.flags & EventFlag::secondaryFn)) {
        m_polledStandaloneHandoff.reset();
        if (m_pendingStandaloneFnAction) {
            cancelStandaloneFunctionAction(QStringLiteral("nonFnKeyDown"));
            m_log.enqueue("hotkey functionTap cancelStandalone reason=nonFnKeyDown");
        }
        return Verdict::pass;
    }
    m_fnKeyIsDown = true;
    m_polledFunctionReleaseObservedAt.reset();
    if (event.isRepeat)
        return Verdict::pass;
    reconcilePressedFunctionKeys(QStringLiteral("fnCombo"), keyCode);
    if (m_functionChordTriggeredKeys.contains(keyCode))
        return Verdict::consume;

    std::set<std::uint32_t> nonModifiers;
    for (const std::uint32_t key : m_pressedFunctionKeys) {
        if (!isModifierKey(key))
            nonModifiers.insert(key);
    }
    const auto action = functionModifiedAction(keyCode, event.flags);
    if (!(nonModifiers.empty() || nonModifiers == std::set<std::uint32_t> {keyCode}) || !action) {
        if (m_pendingStandaloneFnAction && keyCode != functionKeyCode) {
            cancelStandaloneFunctionAction(QStringLiteral("otherFnCombo"));
            m_log.enqueue("hotkey functionTap cancelStandalone reason=otherFnCombo");
        }
        m_polledStandaloneHandoff.reset();
        m_functionGestureCancelled = true;
        return Verdict::pass;
    }
    std::optional<FunctionHotKeyContext> context;
    if (m_functionGestureID)
        context = FunctionHotKeyContext {*m_functionGestureID, false};
    if ((*action == HotKeyAction::assistantVoiceInput || *action == HotKeyAction::translation)
        && m_polledStandaloneHandoff) {
        m_pendingStandaloneFnAction.reset();
        m_functionGestureCancelled = true;
        m_functionChordTriggeredKeys.insert(keyCode);
        const auto handoff = takePolledFunctionHandoff(*action, event, observedAt);
        if (!handoff)
            return Verdict::consume;
        context = handoff;
    }
    m_polledStandaloneHandoff.reset();
    cancelStandaloneFunctionAction(QStringLiteral("functionCombo"));
    m_functionGestureCancelled = true;
    m_functionChordTriggeredKeys.insert(keyCode);
    const HotKeyBinding pressed {keyCode, HotKeyCapture::carbonModifiers(event.flags), HotKeyCapture::keyLabel(keyCode)};
    recordFunctionEvent(L10n::fill(QStringLiteral(L10N_MARK("收到 {0}，触发{1}")), displayName(pressed), hotKeyActionTitle(*action)));
    trigger(*action, QStringLiteral("functionTap.keyDown"), context);
    return Verdict::consume;
}

std::optional<FunctionHotKeyContext> HotKeyManager::takePolledFunctionHandoff(HotKeyAction action,
                                                                              const KeyboardEvent& event,
                                                                              double observedAt)
{
    if (!m_polledStandaloneHandoff)
        return std::nullopt;
    const PolledStandaloneHandoff handoff = *m_polledStandaloneHandoff;
    m_polledStandaloneHandoff.reset();
    const double age = observedAt - handoff.releasedAt;
    const std::uint64_t t = event.timestamp;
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

void HotKeyManager::resetFunctionGesture(const QString& reason)
{
    std::lock_guard lock(m_eventStateLock);
    cancelStandaloneFunctionAction(reason);
    m_functionGestureID.reset();
    m_polledStandaloneHandoff.reset();
    m_fnKeyIsDown = false;
    m_fnShiftTranslationTriggered = false;
    m_functionGestureCancelled = false;
    m_pressedFunctionKeys.clear();
    m_functionChordTriggeredKeys.clear();
    m_polledFunctionReleaseObservedAt.reset();
    m_allModifiersReleasedAt.reset();
    m_lastFunctionMatchedAction.reset();
}

// MARK: the tap callback

bool HotKeyManager::modifierIsDown(std::uint32_t keyCode, std::uint64_t flags) const
{
    // Without side bits a change of a key already seen down is its release (the other key of the pair keeps the flag).
    return modifierFlagIsPresent(keyCode, flags)
        && (isFunctionKey(keyCode) || (flags & allSideBits) || !m_observedModifierKeys.contains(keyCode));
}

bool HotKeyManager::modifierFlagIsPresent(std::uint32_t keyCode, std::uint64_t flags)
{
    if (isFunctionKey(keyCode))
        return flags & EventFlag::secondaryFn;
    const auto key = modifierKey(keyCode);
    if (!key || !(flags & key->flag))
        return false;
    if (flags & allSideBits)
        return flags & key->sideBit;
    return true;
}

void HotKeyManager::recordFunctionDecision(KeyboardEventLayer layer, bool intercepted, std::uint32_t keyCode,
                                           std::uint32_t type)
{
    m_lastFunctionEventSource = keyboardEventLayerName(layer);
    m_lastFunctionEventIntercepted = intercepted;
    m_log.enqueue(HotKeyDiagnosticMessage("hotkey decision location=", keyboardEventLayerName(layer), " type=", type,
                                          " key=", loggableKey(keyCode), " intercepted=", intercepted, " gesture=",
                                          gestureOrNil(m_functionGestureID), " downEventNs=",
                                          m_functionGestureDownTimestamp));
}

bool HotKeyManager::resetGestureAfterCallbackContention(std::uint64_t flags)
{
    if (!m_callbackNeedsGestureReset)
        return false;
    m_callbackNeedsGestureReset = false;
    for (const std::uint32_t key : m_callbackReleasedKeys) {
        m_swallowedKeys.erase(key);
        m_lateSwallowedKeys.erase(key);
    }
    for (const std::uint32_t key : m_callbackReleasedModifiers) {
        m_swallowedModifiers.erase(key);
        m_lateSwallowedModifiers.erase(key);
        m_observedModifierKeys.erase(key);
    }
    m_callbackReleasedKeys.clear();
    m_callbackReleasedModifiers.clear();
    resetFunctionGesture(QStringLiteral("callbackContention"));
    armResumeGate(flags);
    m_log.enqueue("hotkey functionTap gestureReset reason=callbackContention");
    return true;
}

HotKeyManager::Verdict HotKeyManager::handleFunctionEventTap(KeyboardEventLayer layer, std::uint64_t context,
                                                             const KeyboardEvent& event)
{
    // Woken after the event's state change and the locks are released, so a tick deciding
    // to sleep either sees the change or is woken again.
    const WakeOnExit wake(*this);
    const std::uint32_t type = event.type;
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
    const bool fnRelated = isFunctionKey(keyCode) || (event.flags & EventFlag::secondaryFn);
    if (fnRelated) {
        m_log.enqueue(HotKeyDiagnosticMessage("hotkey raw location=", location, " type=", type, " key=",
                                              loggableKey(keyCode), " flags=", event.flags, " eventNs=",
                                              event.timestamp, " observedUptime=", m_clock.uptime()));
    }
    const qint64 ownProcess = QCoreApplication::applicationPid();
    const std::uint32_t k = normalised(keyCode);

    std::unique_lock stateLock(m_eventStateLock, std::try_to_lock);
    if (!stateLock.owns_lock()) {
        if (fnRelated)
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey gate reason=stateLockContention eventNs=", event.timestamp,
                                                  " location=", location));
        std::unique_lock debtLock(m_callbackDebtLock, std::try_to_lock);
        if (!debtLock.owns_lock())
            return Verdict::pass;
        m_callbackNeedsGestureReset = true;
        const bool hardwareEvent = event.sourceProcessID == 0;
        if (event.sourceProcessID == ownProcess || hardwareEvent != (layer == KeyboardEventLayer::hardware))
            return Verdict::pass;
        std::set<std::uint32_t>& ownedKeys = m_callbackOwnedKeys[layer];
        std::set<std::uint32_t>& ownedModifiers = m_callbackOwnedModifiers[layer];
        switch (type) {
        case KeyboardEvent::keyDown:
            if (event.isRepeat)
                return ownedKeys.contains(k) ? Verdict::consume : Verdict::pass;
            ownedKeys.erase(k);
            m_callbackReleasedKeys.insert(k);
            return Verdict::pass;
        case KeyboardEvent::flagsChanged:
            if (!ownedModifiers.contains(k))
                return Verdict::pass;
            if (!modifierFlagIsPresent(k, event.flags)) {
                ownedModifiers.erase(k);
                m_callbackReleasedModifiers.insert(k);
            }
            return Verdict::consume;
        case KeyboardEvent::keyUp:
            if (!ownedKeys.erase(k))
                return Verdict::pass;
            m_callbackReleasedKeys.insert(k);
            return Verdict::consume;
        default:
            return Verdict::pass;
        }
    }
    std::unique_lock debtLock(m_callbackDebtLock, std::try_to_lock);
    if (!debtLock.owns_lock()) {
        if (fnRelated)
            m_log.enqueue(HotKeyDiagnosticMessage("hotkey gate reason=debtLockContention eventNs=", event.timestamp,
                                                  " location=", location));
        return Verdict::pass;
    }
    const bool contention = resetGestureAfterCallbackContention(event.flags);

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

    bool owed = false;
    std::set<std::uint32_t>& ownedKeys = m_callbackOwnedKeys[layer];
    std::set<std::uint32_t>& ownedModifiers = m_callbackOwnedModifiers[layer];
    switch (type) {
    case KeyboardEvent::keyDown:
        if (!event.isRepeat)
            ownedKeys.erase(k);
        m_lateSwallowedKeys.erase(k);
        m_functionChordTriggeredKeys.erase(k);
        m_pressedFunctionKeys.insert(k);
        if (m_swallowedKeys.contains(k))
            return Verdict::consume;
        break;
    case KeyboardEvent::keyUp:
        ownedKeys.erase(k);
        m_pressedFunctionKeys.erase(k);
        m_functionChordTriggeredKeys.erase(k);
        if (m_swallowedKeys.erase(k) || m_lateSwallowedKeys.erase(k)) {
            recordFunctionDecision(layer, true, keyCode, type);
            return Verdict::consume;
        }
        break;
    case KeyboardEvent::flagsChanged: {
        const bool down = modifierIsDown(k, event.flags);
        owed = m_swallowedModifiers.contains(k) || (!down && m_lateSwallowedModifiers.contains(k));
        ownedModifiers.erase(k);
        m_lateSwallowedModifiers.erase(k);
        if (down) {
            m_observedModifierKeys.insert(k);
        } else {
            m_observedModifierKeys.erase(k);
            m_swallowedModifiers.erase(k);
        }
        break;
    }
    default:
        break;
    }

    QString gate;
    if (contention) {
        gate = QStringLiteral("contentionReset");
    } else if (m_recoveringLayers.contains(layer)) {
        gate = QStringLiteral("recovering");
    } else if (std::lock_guard generation(m_generationLock); m_pendingDisabledLayers.contains(layer)) {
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
                                                  gestureOrNil(m_functionGestureID)));
        return type == KeyboardEvent::flagsChanged && owed ? Verdict::consume : Verdict::pass;
    }

    Verdict verdict = Verdict::pass;
    const double observedAt = m_clock.uptime();
    if (type == KeyboardEvent::keyDown) {
        if (!event.isRepeat)
            m_relay.prepare(keyCode, HotKeyCapture::carbonModifiers(event.flags), m_clock.now());
        verdict = handleFunctionKeyDown(event, observedAt);
    } else if (type == KeyboardEvent::flagsChanged) {
        verdict = handleFunctionFlagsChanged(event, observedAt);
    } else {
        return Verdict::pass;
    }

    if (verdict == Verdict::consume) {
        if (type == KeyboardEvent::keyDown) {
            m_swallowedKeys.insert(k);
            ownedKeys.insert(k);
        } else if (m_observedModifierKeys.contains(k)) {
            m_swallowedModifiers.insert(k);
            ownedModifiers.insert(k);
        }
        recordFunctionDecision(layer, true, keyCode, type);
        return Verdict::consume;
    }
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
        std::lock_guard debtLock(m_callbackDebtLock);
        if (resetGestureAfterCallbackContention(flags))
            return;
    }
    const double observedAt = m_clock.uptime();
    if (!m_recoveringLayers.empty()) {
        handlePolledFunctionFlags(*keys, observedAt, false);
        return;
    }
    bool noDisabledReports = false;
    {
        std::lock_guard generation(m_generationLock);
        noDisabledReports = m_pendingDisabledLayers.empty();
    }
    handlePolledFunctionFlags(*keys, observedAt, noDisabledReports);
    if (noDisabledReports && m_functionTapRebuildPending && !(flags & modifierMask) && m_swallowedKeys.empty()
        && m_swallowedModifiers.empty())
        installFunctionEventTapIfNeeded();
}

void HotKeyManager::sleepFunctionStatePollIfIdle()
{
    std::unique_lock stateLock(m_eventStateLock, std::try_to_lock);
    if (!stateLock.owns_lock())
        return;
    std::unique_lock debtLock(m_callbackDebtLock, std::try_to_lock);
    if (!debtLock.owns_lock())
        return;
    // Cleared before the state is read: an event handled after this read wakes it again.
    m_functionStatePollAwake = false;
    bool disabledReports = false;
    {
        std::lock_guard generation(m_generationLock);
        disabledReports = !m_pendingDisabledLayers.empty();
    }
    const bool settled = !m_fnKeyIsDown && !m_polledFunctionReleaseObservedAt && m_allModifiersReleasedAt
        && m_swallowedKeys.empty() && m_swallowedModifiers.empty() && !m_callbackNeedsGestureReset
        && !m_functionTapRebuildPending && m_recoveringLayers.empty() && !disabledReports && !m_resumeGate.isWaiting();
    if (!m_isSuspended && !settled) {
        m_functionStatePollAwake = true;
        return;
    }
    // A woken poll measures the release of every modifier afresh.
    m_allModifiersReleasedAt.reset();
    if (m_functionStatePollTimer && m_eventTapRunLoop->isCurrent())
        m_functionStatePollTimer->stop();
}

void HotKeyManager::handlePolledFunctionFlags(const KeyStateReader::PolledKeys& keys, double observedAt,
                                              bool allowGestureTransition)
{
    std::lock_guard stateLock(m_eventStateLock);
    const std::uint64_t flags = keys.flags;
    if (flags & modifierMask) {
        m_allModifiersReleasedAt.reset();
    } else {
        if (!m_allModifiersReleasedAt)
            m_allModifiersReleasedAt = observedAt;
        if (observedAt - *m_allModifiersReleasedAt >= releaseConfirmation - 1e-9) {
            for (const std::uint32_t key : m_swallowedModifiers) {
                m_lateSwallowedModifiers.insert(key);
                m_observedModifierKeys.erase(key);
            }
            m_swallowedModifiers.clear();
            for (auto it = m_swallowedKeys.begin(); it != m_swallowedKeys.end();) {
                if (!keys.keyIsDown(*it)) {
                    m_lateSwallowedKeys.insert(*it);
                    it = m_swallowedKeys.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    if (m_resumeGate.consume(flags, true, observedAt))
        return;
    if (!m_fnKeyIsDown || (flags & EventFlag::secondaryFn)) {
        if (m_polledFunctionReleaseObservedAt) {
            m_log.enqueue("hotkey functionStatePoll releaseCancelled reason=fnStillDown");
            m_polledFunctionReleaseObservedAt.reset();
        }
        return;
    }
    if (!m_polledFunctionReleaseObservedAt) {
        m_polledFunctionReleaseObservedAt = observedAt;
        m_log.enqueue("hotkey functionStatePoll releasePending confirmationMs=80");
        return;
    }
    // A hair below 80 ms, so ticks 20 ms apart in floating point still confirm on the fourth.
    if (observedAt - *m_polledFunctionReleaseObservedAt < releaseConfirmation - 1e-9)
        return;
    if (allowGestureTransition) {
        handleFunctionStateTransition(flags, QStringLiteral("statePoll"), observedAt, 0);
        return;
    }
    if (m_pendingStandaloneFnAction && m_onStandaloneFunctionCancelled)
        m_onStandaloneFunctionCancelled(*m_pendingStandaloneFnAction, QStringLiteral("tapRecovery"));
    m_pendingStandaloneFnAction.reset();
    m_fnKeyIsDown = false;
    m_fnShiftTranslationTriggered = false;
    m_polledFunctionReleaseObservedAt.reset();
    m_functionGestureID.reset();
    m_functionGestureCancelled = true;
    m_log.enqueue("hotkey functionStatePoll releaseDiscarded reason=tapRecovery");
}
