#pragma once

#include "hotkeys/DelayedCalls.h"
#include "hotkeys/EventTapRecoveryPolicy.h"
#include "hotkeys/FunctionEventTapSet.h"
#include "hotkeys/FunctionStatePoll.h"
#include "platform/SerialQueue.h"

#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class Clock;
class EventTapRunLoopHost;
class HotKeyDiagnosticLog;

// What the tap supervisor asks of its owner; every call comes with the state lock held.
class EventTapSupervisorHost {
public:
    virtual ~EventTapSupervisorHost() = default;
    virtual bool bindingsNeedTaps() const = 0;
    // Any Fn binding or a registered voice shortcut.
    virtual bool tapsWanted() const = 0;
    virtual bool tapsPaused() const = 0;
    // A modifier is down or a tap holds back a key: a rebuild would tear a gesture apart.
    virtual bool keysHeld() const = 0;
    virtual void abandonGestureForRebuild() = 0;
    // Keeps keys still down from playing a gesture once the taps are back.
    virtual void holdUntilReleased() = 0;
    // A layer stopped delivering: the gesture in flight is void.
    virtual void layerLost(const QString& reason) = 0;
    // Removes every tap with the owner's bookkeeping (it calls removeTaps()).
    virtual void removeAllTaps() = 0;
    virtual void tapsChanged() = 0;
};

// Makes the Fn engine's key-event taps on their own thread, notices a tap that was switched
// off or lost its keymap, and repairs it with a back-off per layer. Repairs run on a serial
// queue under the owner's state lock, and only while the generation they were queued in
// lasts. Also owns the tap thread's state poll timer.
class EventTapSupervisor {
public:
    struct Setup {
        std::recursive_mutex& stateLock;
        Clock& clock;
        HotKeyDiagnosticLog& log;
        EventTapSupervisorHost& host;
        // False: never creates a tap.
        bool installsSystemEventTaps = true;
        KeyboardEventTaps* eventTaps = nullptr;
        FunctionEventTapSet::Handler handler;
        int statePollIntervalMs = 20;
        std::function<void()> statePollTick;
    };

    explicit EventTapSupervisor(Setup setup);
    ~EventTapSupervisor();

    // Drops every retry not yet run and waits for a repair in progress; nothing runs later.
    void stopRecovery();

    // After the registrations changed: creates the taps when `wanted`, else removes them.
    void follow(bool wanted);
    bool requested() const;
    // Creates what is missing (only `only`); a pending rebuild waits until every key is up.
    void install(std::optional<KeyboardEventLayer> only = std::nullopt);
    // The taps and the poll timer, without the owner's bookkeeping.
    void removeTaps();
    // The taps are rebuilt once every key is up; until then presses are not acted on.
    void requestRebuild();
    // Every repair queued so far does nothing.
    void invalidate();
    // After a wake or a user's repair: every layer may be tried at once again.
    void forgetBackOff();
    void checkHealth(const QString& reason);

    // Reports of the tap thread.
    void tapDisabled(KeyboardEventLayer layer, std::uint32_t type, std::uint64_t context);
    void keymapChanged(KeyboardEventLayer layer, std::uint64_t context);

    bool isTrusted() const { return m_taps.isTrusted(); }
    bool isValid(KeyboardEventLayer layer) const { return m_taps.isValid(layer); }
    bool isEnabled(KeyboardEventLayer layer) const { return m_taps.isEnabled(layer); }
    bool rebuildPending() const { return m_rebuildPending; }
    // Events of the layer are not acted on: it is being repaired or its switched-off report waits.
    bool holdsBack(KeyboardEventLayer layer) const;
    bool anyLayerRecovering() const { return !m_recoveringLayers.empty(); }
    bool anyDisabledReportWaits() const { return m_taps.generations().anyDisabledReportWaits(); }
    EventTapRecoveryPolicy recoveryPolicy(KeyboardEventLayer layer) const;
    FunctionStatePoll& statePoll() { return m_statePoll; }
    const FunctionStatePoll& statePoll() const { return m_statePoll; }
    void installStatePollIfNeeded();

private:
    void removeLayer(KeyboardEventLayer layer);
    void recover(KeyboardEventLayer layer, const QString& reason);
    void scheduleRetry(KeyboardEventLayer layer);
    void recordCreationFailure(KeyboardEventLayer layer);
    bool backingOff(KeyboardEventLayer layer) const;
    // Runs `job` on the recovery queue under the state lock, unless this is gone or the
    // taps were rebuilt since `generation`.
    void enqueue(std::uint64_t generation, std::function<void()> job);

    std::recursive_mutex& m_stateLock;
    Clock& m_clock;
    HotKeyDiagnosticLog& m_log;
    EventTapSupervisorHost& m_host;
    const bool m_installsSystemEventTaps;
    FunctionEventTapSet m_taps;
    bool m_requested = false;
    bool m_rebuildPending = false;
    std::map<KeyboardEventLayer, EventTapRecoveryPolicy> m_policies;
    std::map<KeyboardEventLayer, QUuid> m_scheduledRetries;
    std::set<KeyboardEventLayer> m_recoveringLayers;

    // Declared last: stopped first, so no job outlives the state above.
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::unique_ptr<EventTapRunLoopHost> m_runLoop;
    FunctionStatePoll m_statePoll;
    SerialQueue m_recoveryQueue {"Orvane.HotKeyRecovery"};
    DelayedCalls m_recoveryDelays;
};
