#pragma once

#include "hotkeys/HotKeyAction.h"

#include <QList>
#include <QMap>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

class HotKeyDiagnosticLog;
class UserDefaults;

// The bindings of the four actions, kept in the user defaults: loaded (old defaults moved
// once), checked and stored on every change. Where the desktop assigns the keys the
// defaults stand in and nothing is stored. Callable from any thread.
class HotKeyBindingStore {
public:
    // Loads the bindings and moves never-changed old defaults.
    HotKeyBindingStore(UserDefaults& defaults, HotKeyDiagnosticLog& log, bool desktopAssignsKeys);

    // Runs after every accepted change, before its log line; not under the store's lock.
    void setOnChanged(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }

    QList<HotKeyBinding> bindings(HotKeyAction action) const;
    HotKeyBinding binding(HotKeyAction action) const { return bindings(action).constFirst(); }
    std::optional<HotKeyAction> action(const HotKeyBinding& binding) const;
    QMap<HotKeyAction, QList<HotKeyBinding>> configuredBindings() const;
    bool desktopAssignsKeys() const { return m_desktopAssignsKeys; }
    bool anyInvolvesFunctionKey() const;
    std::set<std::uint32_t> keyCodes() const;

    bool setBinding(const HotKeyBinding& binding, HotKeyAction action, qsizetype index);
    bool addBinding(const HotKeyBinding& binding, HotKeyAction action);
    bool removeBinding(HotKeyAction action, qsizetype index);
    // False where the desktop assigns the keys: nothing changed.
    bool resetToDefaults();

    static QString userDefaultsKey(HotKeyAction action);
    static QString userDefaultsListKey(HotKeyAction action) { return userDefaultsKey(action) + QStringLiteral(".bindings"); }

private:
    QList<HotKeyBinding> bindingsLocked(HotKeyAction action) const;
    bool update(const QList<HotKeyBinding>& list, HotKeyAction action);
    bool hasFunctionPrefixConflict(const HotKeyBinding& binding, HotKeyAction editedAction,
                                   const QList<HotKeyBinding>& editedList, qsizetype excludedIndex) const;
    std::optional<QList<HotKeyBinding>> loadBindings(HotKeyAction action) const;
    std::optional<HotKeyBinding> loadLegacyBinding(HotKeyAction action) const;
    void saveBindings(const QList<HotKeyBinding>& list, HotKeyAction action);
    void loadAndMoveOldDefaults();

    UserDefaults& m_defaults;
    HotKeyDiagnosticLog& m_log;
    const bool m_desktopAssignsKeys;
    std::function<void()> m_onChanged;
    mutable std::mutex m_lock;
    QMap<HotKeyAction, QList<HotKeyBinding>> m_configuredBindings;
};
