#pragma once

#include "hotkeys/HotKeyAction.h"
#include "hotkeys/HotKeyResumeGate.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class Clock;
class HotKeyAudioPreparationRelay;
class HotKeyDiagnosticLog;
class HotKeyRegistrar;
class KeyStateReader;
class UserDefaults;

// The single owner of the global hot keys. Shortcuts without Fn are registered as system
// hot keys; shortcuts with Fn are left to the Fn engine. Both roads end in `trigger`,
// which drops a repeated system hot key, starts the early microphone, logs the press and
// posts the action to `onAction` on the main thread. Also keeps the bindings of the four
// actions in the user defaults.
class HotKeyManager : public QObject {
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
    QList<HotKeyBinding> bindings(HotKeyAction action) const;
    HotKeyBinding binding(HotKeyAction action) const { return bindings(action).constFirst(); }
    std::optional<HotKeyAction> action(const HotKeyBinding& binding) const;
    bool setBinding(const HotKeyBinding& binding, HotKeyAction action, qsizetype index);
    bool addBinding(const HotKeyBinding& binding, HotKeyAction action);
    bool removeBinding(HotKeyAction action, qsizetype index);
    void resetToDefaults();
    QString idlePromptText() const;
    QString shortcutDisplayText(HotKeyAction action) const;
    QMap<HotKeyAction, QList<HotKeyBinding>> configuredBindings() const;

    // The one dispatch of a press, from a system hot key ("carbonHotKey") or the Fn engine
    // ("functionTap.fnUp", "functionTap.fnShift", "functionTap.keyDown").
    void trigger(HotKeyAction action, const QString& source, std::optional<FunctionHotKeyContext> context = {});

    // Whether the Fn engine's key watchers are wanted (any Fn binding, or a registered
    // voice shortcut whose key-down opens the microphone early).
    bool functionTapsRequested() const;
    HotKeyResumeGate& resumeGate() { return m_resumeGate; }
    // Checks the Fn engine's key watchers; the Fn engine fills it in.
    void ensureEventTapsAreHealthy(const QString& reason);

    static QString userDefaultsKey(HotKeyAction action);
    static QString userDefaultsListKey(HotKeyAction action) { return userDefaultsKey(action) + QStringLiteral(".bindings"); }

signals:
    void configuredBindingsChanged();

private:
    void handle(std::uint32_t id);
    void registerConfiguredHotKeys();
    void unregisterRegisteredHotKeys();
    bool configuredBindingsRequireFunctionTap() const;

    // Binding store internals.
    std::optional<QList<HotKeyBinding>> loadBindings(HotKeyAction action) const;
    std::optional<HotKeyBinding> loadLegacyBinding(HotKeyAction action) const;
    void saveBindings(const QList<HotKeyBinding>& bindings, HotKeyAction action);
    bool updateBindings(const QList<HotKeyBinding>& bindings, HotKeyAction action);
    bool hasFunctionPrefixConflict(const HotKeyBinding& binding, HotKeyAction editedAction,
                                   const QList<HotKeyBinding>& editedList, qsizetype excludedIndex) const;
    void loadAndMoveOldDefaults();
    void reregisterIfActive();

    // Seams the Fn engine fills in.
    void installFunctionEventTapIfNeeded();
    void removeFunctionEventTap();
    void requestFunctionTapRebuild();
    void invalidateRecoveryTasks();
    void resetFunctionGesture(const QString& reason);
    void logFunctionEnvironmentSnapshot(const QString& reason, bool force);

    UserDefaults& m_defaults;
    HotKeyRegistrar& m_registrar;
    KeyStateReader& m_keyState;
    Clock& m_clock;
    HotKeyDiagnosticLog& m_log;
    HotKeyAudioPreparationRelay& m_relay;
    const bool m_installsSystemEventTaps;

    mutable std::recursive_mutex m_eventStateLock;
    bool m_handlerInstalled = false;
    std::vector<std::uint32_t> m_registeredHotKeys;
    std::map<std::uint32_t, HotKeyAction> m_registeredActions;
    QList<std::pair<HotKeyAction, HotKeyBinding>> m_registeredAudioBindings;
    std::uint32_t m_nextHotKeyID = 1;
    OnAction m_onAction;
    OnPreparation m_onPreparation;
    OnPreparation m_onStandaloneFunctionDown;
    OnStandaloneFunctionCancelled m_onStandaloneFunctionCancelled;
    QMap<HotKeyAction, QList<HotKeyBinding>> m_configuredBindings;
    bool m_functionTapsRequested = false;
    bool m_functionTapRebuildPending = false;
    std::optional<QUuid> m_functionGestureID;
    std::optional<HotKeyAction> m_lastFunctionMatchedAction;
    std::optional<HotKeyAction> m_lastTriggeredAction;
    // Monotonic seconds, so a wall clock set back cannot drop presses.
    double m_lastTriggeredAt = 0;
    bool m_isSuspended = false;
    HotKeyResumeGate m_resumeGate;
};
