/*
 * Keeps the registrations that succeeded and looks up a pressed combination among them to call the
 * handler with its id. Results are scripted per key code and modifiers, and an unavailable reason
 * overrides them.
 */
#include "platform/simulated/input/SimulatedHotKeyRegistrar.h"

int SimulatedHotKeyRegistrar::registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers)
{
    if (!m_unavailableReason.isEmpty())
        return statusUnavailable;
    const int status = m_results.value({keyCode, modifiers}, statusRegistered);
    if (status == statusRegistered)
        m_registered.append({id, keyCode, modifiers});
    return status;
}

void SimulatedHotKeyRegistrar::unregisterHotKey(std::uint32_t id)
{
    // Removes every entry with this id; an unknown id changes nothing.
    m_registered.removeIf([id](const Registration& r) { return r.id == id; });
}

void SimulatedHotKeyRegistrar::setPressHandler(std::function<void(std::uint32_t id)> handler)
{
    m_handler = std::move(handler);
}

void SimulatedHotKeyRegistrar::setResult(std::uint32_t keyCode, std::uint32_t modifiers, int status)
{
    m_results.insert({keyCode, modifiers}, status);
}

bool SimulatedHotKeyRegistrar::press(std::uint32_t keyCode, std::uint32_t modifiers)
{
    for (const Registration& r : m_registered) {
        if (r.keyCode == keyCode && r.modifiers == modifiers) {
            // The press counts as registered even when no handler is set.
            if (m_handler)
                m_handler(r.id);
            return true;
        }
    }
    return false;
}
