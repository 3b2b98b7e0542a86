#pragma once

#include <QString>

#include <optional>

class QPlainTextEdit;

// Keeps a plain-text editor in step with a text kept elsewhere (a draft, a practice
// result) without disturbing an input method: while a composition is in progress the
// editor is left alone.
namespace TextEditSync {

struct Replaced {
    // The selection before the change, and where the caret went.
    int selectionStart = 0;
    int selectionEnd = 0;
    int caret = 0;
};

// Puts `text` into the editor with its signals blocked (so it is no edit of the user's)
// and leaves an empty selection at the end when `caretToEnd`, else where the selection
// began, moved back to the end of a shorter text (UTF-16 units). None when the editor
// already holds the text or `composing`.
std::optional<Replaced> follow(QPlainTextEdit& editor, const QString& text, bool composing, bool caretToEnd = false);

} // namespace TextEditSync
