/*
 * Registers the configured shortcuts with the system and translates the id of a press back into
 * its action. Each registration pass starts from nothing and fills the ids, the id-to-action map
 * and the audio bindings together, so the three describe the same set of accepted keys. The relay
 * is given that set at the end of the pass and an empty one when everything is unregistered.
 */
#include "hotkeys/HotKeySystemRegistration.h"

#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyBindingStore.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/input/HotKeyRegistrar.h"

HotKeySystemRegistration::HotKeySystemRegistration(HotKeyRegistrar& registrar, HotKeyAudioPreparationRelay& relay,
                                                   HotKeyDiagnosticLog& log)
    : m_registrar(registrar)
    , m_relay(relay)
    , m_log(log)
{
}

void HotKeySystemRegistration::setPressHandler(std::function<void(std::uint32_t id)> handler)
{
    m_registrar.setPressHandler(std::move(handler));
}

QString HotKeySystemRegistration::unavailableReason() const
{
    return m_registrar.unavailableReason();
}

// Returns true if the system refused at least one binding; the others stay registered.
bool HotKeySystemRegistration::registerBindings(const HotKeyBindingStore& bindings)
{
    // Makes a repeated call replace the old set instead of adding to it.
    unregisterAll();
    bool refused = false;
    for (const HotKeyAction action : allHotKeyActions) {
        const QString title = hotKeyActionTitle(action);
        for (const HotKeyBinding& binding : bindings.bindings(action)) {
            // Bindings with the Fn key are left to the tap. They use up no id and do not count as
            // refused.
            if (binding.involvesFunctionKey()) {
                m_log.enqueue(HotKeyDiagnosticMessage("hotkey delegatedToFunctionTap action=", title, " display=",
                                                      binding.displayName()));
                continue;
            }
            Q_ASSERT(m_nextHotKeyID != 0);
            // Ids are not reused between passes. If one pass used 1 to 3, the next starts at 4,
            // and a late press with id 2 finds no action. A refused binding uses up its id too.
            const std::uint32_t id = m_nextHotKeyID++;
            const int status = m_registrar.registerHotKey(id, binding.keyCode, binding.modifiers);
            if (status == HotKeyRegistrar::statusRegistered) {
                m_registeredHotKeys.push_back(id);
                m_registeredActions.emplace(id, action);
                m_registeredAudioBindings.append({action, binding});
                m_log.enqueue(HotKeyDiagnosticMessage("hotkey registered id=", id, " action=", title, " keyCode=",
                                                      binding.keyCode, " modifiers=", binding.modifiers, " display=",
                                                      binding.displayName()));
            } else {
                refused = true;
                m_log.enqueue(HotKeyDiagnosticMessage("hotkey register failed id=", id, " action=", title,
                                                      " keyCode=", binding.keyCode, " modifiers=", binding.modifiers,
                                                      " status=", status));
            }
        }
    }
    // Only accepted bindings are passed on, so audio is not prepared for a refused shortcut.
    m_relay.setBindings(m_registeredAudioBindings);
    return refused;
}

void HotKeySystemRegistration::unregisterAll()
{
    for (const std::uint32_t id : m_registeredHotKeys)
        m_registrar.unregisterHotKey(id);
    m_registeredHotKeys.clear();
    m_registeredActions.clear();
    m_registeredAudioBindings.clear();
    m_relay.setBindings({});
}

std::optional<HotKeyAction> HotKeySystemRegistration::action(std::uint32_t id) const
{
    // An id from an earlier pass or an unknown one gives nullopt, not an error.
    if (const auto it = m_registeredActions.find(id); it != m_registeredActions.end())
        return it->second;
    return std::nullopt;
}

bool HotKeySystemRegistration::holds(HotKeyAction action, const HotKeyBinding& binding) const
{
    // Searches accepted bindings only: one that was refused or left to the tap is not held, even
    // if it is configured.
    return std::any_of(m_registeredAudioBindings.cbegin(), m_registeredAudioBindings.cend(),
                       [&](const auto& pair) { return pair.first == action && pair.second.usesSameKeys(binding); });
}

bool HotKeySystemRegistration::holdsVoiceShortcut() const
{
    // Every action except the partial screenshot counts as voice here, and with nothing registered
    // the answer is false.
    return std::any_of(m_registeredAudioBindings.cbegin(), m_registeredAudioBindings.cend(),
                       [](const auto& pair) { return pair.first != HotKeyAction::partialScreenshot; });
}
