#pragma once

#include <QPlainTextEdit>

#include <functional>

// The chat panel's composer text view: the one view whose click gives the panel the
// keyboard and makes it the destination of dictation.
class ChatComposerTextEdit final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ChatComposerTextEdit(QWidget* parent = nullptr);

    // Asked before focus comes back after a focus loss the user did not cause; none: never.
    std::function<bool()> canRestoreFocus;

    // The composer found in a widget tree, none when there is none.
    static ChatComposerTextEdit* find(QWidget* root);

signals:
    void pressed();
    void focusChanged(bool focused);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
