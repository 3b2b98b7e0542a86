#pragma once

#include <QString>

#include <optional>

// The key chord that pastes the clipboard into an application, by its window class.
enum class PasteChord {
    controlV,
    controlShiftV,
    // urxvt: Ctrl+Meta+V, Meta being Alt.
    controlAltV,
    // A terminal with no clipboard paste key by default (xterm: Shift+Insert pastes the
    // primary selection, not the clipboard).
    none,
};

namespace TerminalPasteKey {
// Common Linux terminals by their window class (the class part of WM_CLASS, any letter
// case); everything else pastes with Ctrl+V.
PasteChord forWindowClass(const std::optional<QString>& windowClass);
}
