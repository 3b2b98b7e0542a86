#pragma once

#include "hotkeys/DelayedCalls.h"
#include "hotkeys/FunctionEventTapSet.h"
#include "hotkeys/EventTapRecoveryPolicy.h"
#include "hotkeys/FunctionGestureEngine.h"
#include "hotkeys/FunctionKeyEnvironmentReport.h"
#include "hotkeys/FunctionStatePoll.h"
#include "hotkeys/FunctionKeySystemBehavior.h"
#include "hotkeys/HeldKeyLedger.h"
#include "hotkeys/HotKeyAction.h"
#include "hotkeys/HotKeyBindingStore.h"
#include "hotkeys/HotKeyDiagnosticsSnapshot.h"
#include "hotkeys/HotKeyRepeatFilter.h"
#include "hotkeys/HotKeyResumeGate.h"
#include "hotkeys/HotKeySystemRegistration.h"
#include "hotkeys/HotKeyTakeoverStatus.h"
#include "hotkeys/HotKeyTriggerNames.h"
#include "hotkeys/LoggableKeys.h"
#include "platform/input/KeyStateReader.h"
#include "platform/input/KeyboardEventTap.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUuid>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class Clock;
class EventTapRunLoopHost;
class HotKeyEnvironment;
class HotKeyAudioPreparationRelay;
class HotKeyDiagnosticLog;
class HotKeyRegistrar;
class UserDefaults;

// The single owner of the global hot keys. Shortcuts without Fn are registered as system
// hot keys; shortcuts with Fn are left to the Fn engine. Both roads end in `trigger`,
// which drops a repeated system hot key, starts the early microphone, logs the press and
// posts the action to `onAction` on the main thread. Also keeps the bindings of the four
// actions in the user defaults.
class HotKeyManager : public QObject, private FunctionGestureHost {
    Q_OBJECT
public:
    using OnAction = std::function<void(HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>)>;
    using OnPreparation = std::function<void(HotKeyAction, const QDateTime&)>;
    using OnStandaloneFunctionCancelled = std::function<void(HotKeyAction, const QString& reason)>;

    struct Collaborators {
        UserDefaults& defaults;
        HotKeyRegistrar& registrar;
        KeyStateReader& keyState;
        Clock& clock;
        HotKeyDiagnosticLog& log;
        HotKeyAudioPreparationRelay& relay;
        // False: the Fn engine never creates its key watchers.
        bool installsSystemEventTaps = true;
        // The key-event taps of the Fn engine; none: no taps, as without trust.
        KeyboardEventTaps* eventTaps = nullptr;
        SystemFnSetting* systemFnSetting = nullptr;
        HotKeyEnvironment* environment = nullptr;
        // 0: no timer; the owner runs pollFunctionState() itself.
        int functionStatePollIntervalMs = 20;
    };

    // Loads the bindings and moves never-changed old defaults; registers nothing.
    explicit HotKeyManager(Collaborators collaborators, QObject* parent = nullptr);
    ~HotKeyManager() override;

    // Called once the application runs; a second call replaces the callbacks.
    void install(OnAction onAction, OnPreparation onPreparation = {}, OnPreparation onStandaloneFunctionDown = {},
                 OnStandaloneFunctionCancelled onStandaloneFunctionCancelled = {});
    // While a key-capture field records a shortcut.
    void suspend();
    void resume();
    bool isSuspended() const;

    // Binding store.
    QList<HotKeyBinding> bindings(HotKeyAction action) const { return m_bindings.bindings(action); }
    HotKeyBinding binding(HotKeyAction action) const { return m_bindings.binding(action); }
    std::optional<HotKeyAction> action(const HotKeyBinding& binding) const { return m_bindings.action(binding); }
    bool setBinding(const HotKeyBinding& binding, HotKeyAction action, qsizetype index);
    bool addBinding(const HotKeyBinding& binding, HotKeyAction action);
    bool removeBinding(HotKeyAction action, qsizetype index);
    void resetToDefaults();
    QMap<HotKeyAction, QList<HotKeyBinding>> configuredBindings() const { return m_bindings.configuredBindings(); }
    // Whether the desktop assigns the keys in its own shortcut settings (Wayland); then
    // the stored bindings are left alone and the defaults stand in: the desktop's
    // shortcuts play the Fn gestures, and a key recorded here would be registered nowhere.
    bool desktopAssignsKeys() const { return m_bindings.desktopAssignsKeys(); }

    // Trigger names: the one answer every text that names a key takes.
    using SessionTrigger = HotKeyTriggerNames::SessionTrigger;
    const HotKeyTriggerNames& triggerNames() const { return m_names; }
    SessionTrigger sessionTrigger(HotKeyAction action) const { return m_names.sessionTrigger(action); }
    QString sessionTriggerText(HotKeyAction action) const { return m_names.sessionTriggerText(action); }
    QString idlePromptText() const { return m_names.idlePromptText(); }
    QString shortcutDisplayText(HotKeyAction action) const { return m_names.shortcutDisplayText(action); }
    QString functionKeyDisplayName() const { return m_names.functionKeyDisplayName(); }
    QString functionTapDisplayName() const { return m_names.functionTapDisplayName(); }
    QString displayName(const HotKeyBinding& binding) const { return m_names.displayName(binding); }
    QStringList displayParts(const HotKeyBinding& binding) const { return m_names.displayParts(binding); }
    QString desktopKeyTitle(HotKeyAction action) const { return m_names.desktopKeyTitle(action); }
    static QString toggleDictationCommand() { return HotKeyTriggerNames::toggleDictationCommand(); }
    static QString waitingForDesktopText() { return HotKeyTriggerNames::waitingForDesktopText(); }
    static QString unassignedKeyText() { return HotKeyTriggerNames::unassignedKeyText(); }
    static QString portalGoneText() { return HotKeyTriggerNames::portalGoneText(); }

    // The one dispatch of a press, from a system hot key ("carbonHotKey") or the Fn engine
    // ("functionTap.fnUp", "functionTap.fnShift", "functionTap.keyDown").
    void trigger(HotKeyAction action, const QString& source, std::optional<FunctionHotKeyContext> context = {});

    // Whether the Fn engine's key watchers are wanted (any Fn binding, or a registered
    // voice shortcut whose key-down opens the microphone early).
    bool functionTapsRequested() const;
    HotKeyResumeGate& resumeGate() { return m_resumeGate; }
    // Checks the Fn engine's key taps and repairs them ("watchdog" every 5 s, "didWake",
    // "sessionDidBecomeActive", "applicationDidBecomeActive", ...). Callable from any thread.
    void ensureEventTapsAreHealthy(const QString& reason);
    // The settings page's repair button: re-registers everything and answers a status text.
    QString repairShortcuts();
    // Publishes the takeover status again, e.g. once the desktop named its trigger keys.
    void refreshTakeoverStatus();
    // One tick of the Fn state poll (the tap thread's 20 ms timer runs it). The poll sleeps
    // once nothing is held, swallowed, gated or being rebuilt; every tap event wakes it.
    void pollFunctionState();
    bool functionStatePollIsAwake() const { return m_statePoll.isAwake(); }

    // Whether the hot keys really belong to the program, as one sentence; published on
    // the main thread through shortcutTakeoverMessageChanged.
    QString takeoverStatusMessage() const;
    // What to do when the desktop's shortcut service gives no keys; empty otherwise.
    QString desktopShortcutsMessage() const;
    // The same for a problem the taps name ("refused", "unassigned", ...).
    static QString desktopShortcutsMessage(const QString& problem)
    {
        return HotKeyTakeoverStatus::desktopShortcutsMessage(problem);
    }
    std::optional<QString> shortcutTakeoverMessage() const;

    // The system's own setting for the Fn key alone.
    std::optional<qint64> readFunctionKeySystemBehaviorValue();
    FunctionKeySystemBehavior functionKeySystemBehavior();
    bool setFunctionKeySystemBehavior(const FunctionKeySystemBehavior& behavior);

    HotKeyDiagnosticsSnapshot diagnosticsSnapshot() const;
    // The back-off state of one tap layer.
    EventTapRecoveryPolicy recoveryPolicy(KeyboardEventLayer layer) const;

    static QString userDefaultsKey(HotKeyAction action) { return HotKeyBindingStore::userDefaultsKey(action); }
    static QString userDefaultsListKey(HotKeyAction action) { return HotKeyBindingStore::userDefaultsListKey(action); }

signals:
    void configuredBindingsChanged();
    void shortcutTakeoverMessageChanged(const QString& message);
    // The desktop may have assigned other keys (emitted on the main thread).
    void desktopKeysChanged();

private:
    void handle(std::uint32_t id);
    void registerConfiguredHotKeys();
    void unregisterRegisteredHotKeys();
    bool configuredBindingsRequireFunctionTap() const { return m_bindings.anyInvolvesFunctionKey(); }
    void reregisterIfActive();

    // What the Fn engine asks of its owner; all run with m_eventStateLock held.
    using Verdict = KeyboardEventVerdict;
    void triggerFunctionAction(HotKeyAction action, const QString& source,
                               std::optional<FunctionHotKeyContext> context) override;
    void standaloneFunctionDown(HotKeyAction action, const QDateTime& at) override;
    void standaloneFunctionCancelled(HotKeyAction action, const QString& reason) override;
    void functionKeyNoticed(const QString& keyName) override;
    void logFunctionEnvironment(const QString& reason, bool force) override;
    void resetFunctionGesture(const QString& reason);

    // The tap callback and the poll.
    Verdict handleFunctionEventTap(KeyboardEventLayer layer, std::uint64_t context, const KeyboardEvent& event);
    bool resetGestureAfterCallbackContention(std::uint64_t flags);
    void recordFunctionDecision(KeyboardEventLayer layer, bool intercepted, std::uint32_t keyCode, std::uint32_t type);
    void installFunctionStatePollingIfNeeded();
    void wakeFunctionStatePoll();
    void sleepFunctionStatePollIfIdle();
    struct WakeOnExit {
        HotKeyManager& manager;
        ~WakeOnExit() { manager.wakeFunctionStatePoll(); }
    };
    struct SleepOnExit {
        HotKeyManager& manager;
        ~SleepOnExit() { manager.sleepFunctionStatePollIfIdle(); }
    };
    // Closes the resume gate on the keys held now; the poll opens it.
    void armResumeGate(std::uint64_t flags);
    void handlePolledFunctionFlags(const KeyStateReader::PolledKeys& keys, double observedAt, bool allowGestureTransition);

    // Tap lifecycle and recovery.
    void installFunctionEventTapIfNeeded(std::optional<KeyboardEventLayer> only = std::nullopt);
    void removeFunctionEventTap();
    void removeFunctionEventTapLayer(KeyboardEventLayer layer);
    void requestFunctionTapRebuild();
    void invalidateRecoveryTasks();
    void recoverFunctionTap(KeyboardEventLayer layer, const QString& reason);
    void scheduleRecoveryRetry(KeyboardEventLayer layer);
    void recordTapCreationFailure(KeyboardEventLayer layer);
    void scheduleDisabledTapRecovery(KeyboardEventLayer layer, std::uint32_t type, std::uint64_t context);
    void scheduleKeymapRebuild(KeyboardEventLayer layer, std::uint64_t context);
    // Runs `job` on the recovery queue under the event-state lock, unless the manager is gone or the
    // taps were rebuilt since `generation`.
    void enqueueRecoveryJob(std::uint64_t generation, std::function<void()> job);
    bool isTrusted() const { return m_tapSet.isTrusted(); }
    bool tapIsValid(KeyboardEventLayer layer) const { return m_tapSet.isValid(layer); }
    bool tapIsEnabled(KeyboardEventLayer layer) const { return m_tapSet.isEnabled(layer); }
    bool eventTapsWanted() const;
    void ensureEventTapsAreHealthyLocked(const QString& reason);

    // Takeover status and diagnostics.
    void publishTakeoverMessage(const QString& message);
    void logFunctionEnvironmentSnapshot(const QString& reason, bool force);
    // Log texts of keys (LoggableKeys).
    QString loggableKey(std::uint32_t keyCode) const;
    std::vector<QString> loggableKeys(const std::set<std::uint32_t>& keys) const override;
    void refreshLoggableKeys();

    HotKeyRegistrar& m_registrar;
    KeyStateReader& m_keyState;
    Clock& m_clock;
    HotKeyDiagnosticLog& m_log;
    HotKeyAudioPreparationRelay& m_relay;
    const bool m_installsSystemEventTaps;
    // Before the bindings load: they depend on it.
    KeyboardEventTaps* const m_eventTaps;
    HotKeyBindingStore m_bindings;
    const HotKeyTriggerNames m_names;
    HotKeySystemRegistration m_registration;
    const HotKeyTakeoverStatus m_takeoverStatus;
    FunctionGestureEngine m_gesture; // m_eventStateLock
    FunctionKeyEnvironmentReport m_environmentReport;

    mutable std::recursive_mutex m_eventStateLock;
    bool m_handlerInstalled = false;
    OnAction m_onAction;
    OnPreparation m_onPreparation;
    OnPreparation m_onStandaloneFunctionDown;
    OnStandaloneFunctionCancelled m_onStandaloneFunctionCancelled;
    bool m_functionTapsRequested = false;
    bool m_functionTapRebuildPending = false;
    HotKeyRepeatFilter m_repeatFilter;
    bool m_isSuspended = false;
    HotKeyResumeGate m_resumeGate;


    // The callback's bookkeeping; the ledger's contention fields under m_callbackDebtLock.
    std::mutex m_callbackDebtLock;
    HeldKeyLedger m_heldKeys;
    std::optional<QString> m_lastFunctionEventSource;
    std::optional<bool> m_lastFunctionEventIntercepted;

    // Taps and their recovery.
    FunctionEventTapSet m_tapSet;
    std::map<KeyboardEventLayer, EventTapRecoveryPolicy> m_functionTapRecovery;
    std::map<KeyboardEventLayer, QUuid> m_scheduledRecovery;
    std::set<KeyboardEventLayer> m_recoveringLayers;

    std::optional<QString> m_shortcutTakeoverMessage; // main thread
    LoggableKeys m_loggableKeys;

    // Declared last: stopped first, so no job outlives the state above.
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::unique_ptr<EventTapRunLoopHost> m_eventTapRunLoop;
    FunctionStatePoll m_statePoll;
    SerialQueue m_recoveryQueue {"Orvane.HotKeyRecovery"};
    DelayedCalls m_recoveryDelays;
};
