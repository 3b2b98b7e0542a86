/*
 * Replaces an editor's text only when it differs and reports the old selection with the new caret.
 */
#include "configuration/TextEditSync.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>

namespace TextEditSync {

std::optional<Replaced> follow(QPlainTextEdit& editor, const QString& text, bool composing, bool caretToEnd)
{
    if (composing || editor.toPlainText() == text)
        return std::nullopt;
    // Read before setPlainText, which resets the cursor.
    QTextCursor cursor = editor.textCursor();
    Replaced replaced {cursor.selectionStart(), cursor.selectionEnd(), 0};
    {
        const QSignalBlocker quiet(&editor);
        editor.setPlainText(text);
        const int length = int(text.size());
        // With the selection starting at 8 and a new text of 5 units, the caret lands at 5.
        replaced.caret = caretToEnd ? length : std::min(replaced.selectionStart, length);
        cursor = editor.textCursor();
        cursor.setPosition(replaced.caret);
        editor.setTextCursor(cursor);
    }
    return replaced;
}

} // namespace TextEditSync
