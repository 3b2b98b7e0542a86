#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

// Synthetic keystrokes sent to whichever window has the keyboard.
class SyntheticKeys {
public:
    virtual ~SyntheticKeys() = default;

    // Posts the paste shortcut for an application of this window class (terminals take
    // Ctrl+Shift+V, others Ctrl+V); held modifiers are released for the stroke and put
    // back. The caller's thread is never blocked: what the stroke waits for (a session
    // still starting, the desktop's answers) is awaited, and every wait ends within
    // `budget`. False when no events can be sent, or the budget ran out before the stroke
    // went out.
    virtual QCoro::Task<bool> sendPaste(std::optional<QString> windowClass, std::chrono::milliseconds budget) = 0;

    // Terminals paste with Ctrl+Shift+V.
    static bool isTerminal(const std::optional<QString>& windowClass);
};
