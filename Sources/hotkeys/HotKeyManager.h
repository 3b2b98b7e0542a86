#pragma once

#include "hotkeys/EventTapSupervisor.h"
#include "hotkeys/FunctionEventFeed.h"
#include "hotkeys/FunctionGestureEngine.h"
#include "hotkeys/FunctionKeySystemBehavior.h"
#include "hotkeys/HotKeyAction.h"
#include "hotkeys/HotKeyBindingStore.h"
#include "hotkeys/HotKeyDiagnostics.h"
#include "hotkeys/HotKeyDiagnosticsSnapshot.h"
#include "hotkeys/HotKeyEarlyMicrophone.h"
#include "hotkeys/HotKeyRepeatFilter.h"
#include "hotkeys/HotKeyResumeGate.h"
#include "hotkeys/HotKeySystemRegistration.h"
#include "hotkeys/HotKeyTakeoverStatus.h"
#include "hotkeys/HotKeyTriggerNames.h"
#include "platform/input/KeyStateReader.h"
#include "platform/input/KeyboardEventTap.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class Clock;
class HotKeyEnvironment;
class HotKeyAudioPreparationRelay;
class HotKeyDiagnosticLog;
class HotKeyRegistrar;
class UserDefaults;

// The single owner of the global hot keys. Shortcuts without Fn are registered as system
// hot keys; shortcuts with Fn are left to the Fn engine, fed from the key-event taps the
// tap supervisor keeps alive. Both roads end in `trigger`, which drops a repeated system
// hot key, starts the early microphone, logs the press and posts the action to `onAction`
// on the main thread. Also keeps the bindings of the four actions in the user defaults.
class HotKeyManager : public QObject, private FunctionGestureHost, private EventTapSupervisorHost {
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
    bool functionStatePollIsAwake() const { return m_taps.statePoll().isAwake(); }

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
    bool configuredBindingsRequireFunctionTap() const { return m_bindings.anyInvolvesFunctionKey(); }
    void reregisterIfActive();
    void ensureEventTapsAreHealthyLocked(const QString& reason);
    void publishTakeoverMessage(const QString& message);

    // What the Fn engine asks of its owner; all run with m_eventStateLock held.
    void triggerFunctionAction(HotKeyAction action, const QString& source,
                               std::optional<FunctionHotKeyContext> context) override;
    void standaloneFunctionDown(HotKeyAction action, const QDateTime& at) override;
    void standaloneFunctionCancelled(HotKeyAction action, const QString& reason) override;
    void functionKeyNoticed(const QString& keyName) override;
    void logFunctionEnvironment(const QString& reason, bool force) override;
    std::vector<QString> loggableKeys(const std::set<std::uint32_t>& keys) const override;

    // What the tap supervisor asks of its owner; all run with m_eventStateLock held.
    bool bindingsNeedTaps() const override { return configuredBindingsRequireFunctionTap(); }
    bool tapsWanted() const override;
    bool tapsPaused() const override { return m_isSuspended; }
    bool keysHeld() const override;
    void abandonGestureForRebuild() override { m_gesture.abandonForRebuild(); }
    void holdUntilReleased() override { m_feed.armResumeGate(m_keyState.functionFlags()); }
    void layerLost(const QString& reason) override;
    void removeAllTaps() override;
    void tapsChanged() override { publishTakeoverMessage(takeoverStatusMessage()); }

    KeyStateReader& m_keyState;
    Clock& m_clock;
    HotKeyDiagnosticLog& m_log;
    HotKeyBindingStore m_bindings;
    const HotKeyTriggerNames m_names;
    HotKeySystemRegistration m_registration;
    const HotKeyTakeoverStatus m_takeoverStatus;
    FunctionGestureEngine m_gesture; // m_eventStateLock
    HotKeyEarlyMicrophone m_microphone; // m_eventStateLock
    HotKeyDiagnostics m_diagnostics;

    mutable std::recursive_mutex m_eventStateLock;
    bool m_handlerInstalled = false;
    OnAction m_onAction;
    HotKeyRepeatFilter m_repeatFilter;
    bool m_isSuspended = false;
    HotKeyResumeGate m_resumeGate;

    std::optional<QString> m_shortcutTakeoverMessage; // main thread
    FunctionEventFeed m_feed;

    // Declared last: its recovery is stopped first, so no job outlives the state above.
    EventTapSupervisor m_taps;
};
