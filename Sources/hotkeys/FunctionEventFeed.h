#pragma once

#include "hotkeys/HeldKeyLedger.h"
#include "platform/input/KeyStateReader.h"
#include "platform/input/KeyboardEventTap.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

class Clock;
class EventTapSupervisor;
class FunctionGestureEngine;
class HotKeyDiagnosticLog;
class HotKeyDiagnostics;
class HotKeyEarlyMicrophone;
class HotKeyResumeGate;

// Feeds the Fn engine from the taps' events and the state poll's ticks. An event goes to
// the one layer that handles it, passes the gates (a layer being repaired, suspension, keys
// still down from before, a rebuild) and the keys the taps hold back, and comes out as a
// verdict. The tap thread never waits: a busy state answers from the held-back keys and
// resets the gesture at the next chance.
class FunctionEventFeed {
public:
    struct Parts {
        std::recursive_mutex& stateLock;
        KeyStateReader& keyState;
        Clock& clock;
        HotKeyDiagnosticLog& log;
        FunctionGestureEngine& gesture;
        HotKeyResumeGate& resumeGate;
        EventTapSupervisor& taps;
        HotKeyEarlyMicrophone& microphone;
        HotKeyDiagnostics& diagnostics;
        // Whether the owner is suspended; asked under the state lock.
        std::function<bool()> suspended;
    };

    explicit FunctionEventFeed(Parts parts);

    // The tap callback, on the tap thread.
    KeyboardEventVerdict handle(KeyboardEventLayer layer, std::uint64_t context, const KeyboardEvent& event);
    // One tick of the state poll; it sleeps once nothing is left to repair.
    void poll();

    void resetGesture(const QString& reason);
    // Closes the resume gate on the keys held now; the poll opens it.
    void armResumeGate(std::uint64_t flags);
    // Under the state lock.
    bool holdsKeys() const { return m_heldKeys.holdsKeys(); }
    // The same under the callback's lock too.
    bool holdsKeysNow();
    // Removes the taps and forgets what they held back.
    void removeTaps();

private:
    using Verdict = KeyboardEventVerdict;

    bool resetGestureAfterContention(std::uint64_t flags);
    // Each event once: the physical keyboard's by the hardware tap, posted ones by the
    // session tap, unless that tap is off.
    bool handledBy(KeyboardEventLayer layer, qint64 sourceProcessID, qint64 ownProcess) const;
    // Why the gesture must not see the event now; empty when it may.
    QString gate(KeyboardEventLayer layer, const KeyboardEvent& event, bool contention);
    void sleepIfIdle();
    void handlePolledFlags(const KeyStateReader::PolledKeys& keys, double observedAt, bool allowGestureTransition);
    struct WakeOnExit {
        FunctionEventFeed& feed;
        ~WakeOnExit();
    };
    struct SleepOnExit {
        FunctionEventFeed& feed;
        ~SleepOnExit() { feed.sleepIfIdle(); }
    };

    std::recursive_mutex& m_stateLock;
    KeyStateReader& m_keyState;
    Clock& m_clock;
    HotKeyDiagnosticLog& m_log;
    FunctionGestureEngine& m_gesture;
    HotKeyResumeGate& m_resumeGate;
    EventTapSupervisor& m_taps;
    HotKeyEarlyMicrophone& m_microphone;
    HotKeyDiagnostics& m_diagnostics;
    const std::function<bool()> m_suspended;
    // The callback's bookkeeping; the ledger's contention fields under m_callbackDebtLock.
    std::mutex m_callbackDebtLock;
    HeldKeyLedger m_heldKeys;
};
