#pragma once

#include "hotkeys/HotKeyAction.h"
#include "platform/input/KeyboardEventTap.h"

#include <QDateTime>
#include <QUuid>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class Clock;
class HotKeyBindingStore;
class HotKeyDiagnosticLog;
class HotKeyTriggerNames;
class KeyStateReader;

// What the Fn engine asks of its owner.
class FunctionGestureHost {
public:
    virtual ~FunctionGestureHost() = default;
    virtual void triggerFunctionAction(HotKeyAction action, const QString& source,
                                       std::optional<FunctionHotKeyContext> context) = 0;
    // Fn went down alone and plays `action` once it is released.
    virtual void standaloneFunctionDown(HotKeyAction action, const QDateTime& at) = 0;
    virtual void standaloneFunctionCancelled(HotKeyAction action, const QString& reason) = 0;
    // The Fn key went up with no gesture of ours: the user sees that it reached us.
    virtual void functionKeyNoticed(const QString& keyName) = 0;
    virtual void logFunctionEnvironment(const QString& reason, bool force) = 0;
    virtual std::vector<QString> loggableKeys(const std::set<std::uint32_t>& keys) const = 0;
};

// The Fn gestures: Fn alone (played on its release), Fn + Shift, and Fn chords with a key,
// from the events of the taps and the releases the state poll confirms. Not thread-safe:
// its owner calls it under one lock.
class FunctionGestureEngine {
public:
    using Verdict = KeyboardEventVerdict;

    FunctionGestureEngine(const HotKeyBindingStore& bindings, const HotKeyTriggerNames& names, KeyStateReader& keyState,
                          Clock& clock, HotKeyDiagnosticLog& log, FunctionGestureHost& host);

    Verdict flagsChanged(const KeyboardEvent& event, double observedAt);
    Verdict keyDown(const KeyboardEvent& event, double observedAt);
    // Every key event the taps handle, before the gates.
    void keyWentDown(std::uint32_t keyCode);
    void keyWentUp(std::uint32_t keyCode);
    // One poll of the keys: a release of Fn the taps missed is played once it has lasted
    // 80 ms, or only forgotten while a tap is being recovered.
    void pollRelease(std::uint64_t flags, double observedAt, bool allowGestureTransition);

    void reset(const QString& reason);
    // The taps are rebuilt: a waiting Fn tap is called off and the gesture plays nothing.
    void abandonForRebuild();
    // A press the owner dispatched from an Fn source.
    void noteMatched(HotKeyAction action) { m_lastMatchedAction = action; }

    bool fnKeyIsDown() const { return m_fnKeyIsDown; }
    bool releasePending() const { return m_polledReleaseObservedAt.has_value(); }
    std::optional<QUuid> gestureID() const { return m_gestureID; }
    std::uint64_t gestureDownTimestamp() const { return m_gestureDownTimestamp; }
    std::optional<HotKeyAction> lastMatchedAction() const { return m_lastMatchedAction; }
    struct LastEvent {
        std::optional<QDateTime> at;
        std::optional<QString> detail;
    };
    // Callable from any thread.
    LastEvent lastEvent() const;

private:
    struct PolledStandaloneHandoff {
        QUuid gestureID;
        double releasedAt = 0;
        std::uint64_t downTimestamp = 0;
        std::optional<std::uint64_t> realReleaseTimestamp;
    };

    void transition(std::uint64_t flags, const QString& source, double observedAt, std::uint64_t eventTimestamp);
    std::optional<FunctionHotKeyContext> takePolledHandoff(HotKeyAction action, const KeyboardEvent& event,
                                                           double observedAt);
    bool triggerPressedKeyIfNeeded(std::uint64_t flags);
    void reconcilePressedKeys(const QString& reason, std::optional<std::uint32_t> preserving);
    std::optional<HotKeyAction> modifiedAction(std::uint32_t keyCode, std::uint64_t flags) const;
    bool hasPressedNonModifierKeys() const;
    void recordEvent(const QString& detail);
    void cancelStandalone(const QString& reason);
    std::optional<HotKeyAction> aloneAction() const;
    std::optional<HotKeyAction> shiftAction() const;
    void fire(HotKeyAction action, const QString& source, std::optional<FunctionHotKeyContext> context = {})
    {
        m_host.triggerFunctionAction(action, source, context);
    }

    const HotKeyBindingStore& m_bindings;
    const HotKeyTriggerNames& m_names;
    KeyStateReader& m_keyState;
    Clock& m_clock;
    HotKeyDiagnosticLog& m_log;
    FunctionGestureHost& m_host;

    bool m_fnKeyIsDown = false;
    std::optional<QUuid> m_gestureID;
    std::uint64_t m_gestureDownTimestamp = 0;
    std::optional<HotKeyAction> m_pendingStandaloneAction;
    bool m_gestureCancelled = false;
    bool m_fnShiftTriggered = false;
    std::set<std::uint32_t> m_pressedKeys;
    std::set<std::uint32_t> m_chordTriggeredKeys;
    std::optional<PolledStandaloneHandoff> m_polledHandoff;
    std::optional<double> m_polledReleaseObservedAt;
    std::optional<HotKeyAction> m_lastMatchedAction;

    mutable std::mutex m_lastEventLock;
    LastEvent m_lastEvent;
};
