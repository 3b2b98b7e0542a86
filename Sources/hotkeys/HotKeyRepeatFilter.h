#pragma once

#include "hotkeys/HotKeyAction.h"

#include <optional>

// Drops a system hot key that repeats the last press of the same action within 0.2 s: one
// key can reach us twice (a grab and a portal, an auto-repeat). A dropped press does not
// extend the window. Times are monotonic seconds, so a wall clock set back drops nothing.
// Its owner serialises the calls.
class HotKeyRepeatFilter {
public:
    bool admits(HotKeyAction action, bool systemHotKey, double now)
    {
        if (systemHotKey && m_lastAction == action && now - m_lastAt < 0.2)
            return false;
        m_lastAction = action;
        m_lastAt = now;
        return true;
    }

private:
    std::optional<HotKeyAction> m_lastAction;
    double m_lastAt = 0;
};
