#pragma once

#include <QString>

#include <optional>

// Synthetic keystrokes sent to whichever window has the keyboard.
class SyntheticKeys {
public:
    virtual ~SyntheticKeys() = default;

    // Posts the paste shortcut for an application of this window class (terminals take
    // Ctrl+Shift+V, others Ctrl+V); held modifiers are released for the stroke and put
    // back. False when no events can be sent.
    virtual bool sendPaste(const std::optional<QString>& windowClass) = 0;

    // Terminals paste with Ctrl+Shift+V.
    static bool isTerminal(const std::optional<QString>& windowClass);
};
