#pragma once

#include "hotkeys/HotKeyAction.h"

#include <QList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class HotKeyAudioPreparationRelay;
class HotKeyBindingStore;
class HotKeyDiagnosticLog;
class HotKeyRegistrar;

// The shortcuts without Fn as system hot keys: registers them, remembers which action
// each id plays, and hands the registered ones to the early-microphone relay. Not
// thread-safe: its owner serialises the calls.
class HotKeySystemRegistration {
public:
    HotKeySystemRegistration(HotKeyRegistrar& registrar, HotKeyAudioPreparationRelay& relay, HotKeyDiagnosticLog& log);

    // Where the system's presses go, by id; empty: nowhere.
    void setPressHandler(std::function<void(std::uint32_t id)> handler);
    // Why the system offers no hot keys; empty when it does.
    QString unavailableReason() const;
    // Replaces what was registered by every binding without Fn; true when the system
    // refused one of them.
    bool registerBindings(const HotKeyBindingStore& bindings);
    void unregisterAll();
    std::optional<HotKeyAction> action(std::uint32_t id) const;
    // Whether the binding of the action was registered.
    bool holds(HotKeyAction action, const HotKeyBinding& binding) const;
    // Whether a registered shortcut opens the microphone (all but the screenshot).
    bool holdsVoiceShortcut() const;

private:
    HotKeyRegistrar& m_registrar;
    HotKeyAudioPreparationRelay& m_relay;
    HotKeyDiagnosticLog& m_log;
    std::vector<std::uint32_t> m_registeredHotKeys;
    std::map<std::uint32_t, HotKeyAction> m_registeredActions;
    QList<std::pair<HotKeyAction, HotKeyBinding>> m_registeredAudioBindings;
    std::uint32_t m_nextHotKeyID = 1;
};
