#pragma once

#include <QPlainTextEdit>

#include <functional>
#include <optional>

class AppLogger;

// The chat panel's composer text view: the one view whose click gives the panel the
// keyboard and makes it the destination of dictation. It follows the draft without
// disturbing an input-method composition, paints its placeholder while empty, submits on
// Return and shows its caret only while the panel is the active window.
class ChatComposerTextEdit final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ChatComposerTextEdit(QWidget* parent = nullptr);

    // Asked before a focus token puts the caret here; none: always.
    std::function<bool()> canRestoreFocus;

    // The composer found in a widget tree, none when there is none.
    static ChatComposerTextEdit* find(QWidget* root);

    void setLogger(AppLogger* logger) { m_logger = logger; }
    // A Chinese source text, translated now and whenever the interface language changes.
    void setPlaceholder(const QString& source);
    QString placeholder() const { return m_placeholder; }
    // An input-method composition is in progress.
    bool hasPreedit() const { return m_hasPreedit; }

    // The draft and focus token as the panel's model holds them. A new token value puts the
    // caret at the end of the text and, a turn later, asks for the keyboard once.
    void synchronize(const QString& draft, int focusToken);

signals:
    // A press in the editor, before the press is handled.
    void pressed();
    // Being edited in the active window, or not.
    void focusChanged(bool focused);
    // Return or keypad Enter without Shift and without a composition.
    void submitted();
    // A paste key the window did not take (Shift+Insert): images first, else text.
    void pasteRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void log(const QString& line) const;
    void applyFocusAttempt(int token);
    void updateCaretVisibility();

    AppLogger* m_logger = nullptr;
    QString m_placeholderSource;
    QString m_placeholder;
    bool m_hasPreedit = false;
    std::optional<int> m_lastFocusToken;
    int m_currentFocusToken = 0;
};
