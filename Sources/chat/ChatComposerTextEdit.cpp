/*
 * Adds press and focus signals to a plain text editor. A press is announced before the editor
 * handles it, so listeners run ahead of the cursor move; focus changes are announced only after
 * the base class has updated its own state.
 */
#include "chat/ChatComposerTextEdit.h"

ChatComposerTextEdit::ChatComposerTextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("chatComposer"));
    setTabChangesFocus(true);
}

ChatComposerTextEdit* ChatComposerTextEdit::find(QWidget* root)
{
    if (!root)
        return nullptr;
    if (auto* composer = qobject_cast<ChatComposerTextEdit*>(root))
        return composer;
    return root->findChild<ChatComposerTextEdit*>();
}

void ChatComposerTextEdit::mousePressEvent(QMouseEvent* event)
{
    emit pressed();
    QPlainTextEdit::mousePressEvent(event);
}

void ChatComposerTextEdit::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    emit focusChanged(true);
}

void ChatComposerTextEdit::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    emit focusChanged(false);
}
