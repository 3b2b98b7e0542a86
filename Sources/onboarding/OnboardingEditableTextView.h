#pragma once

#include <QPlainTextEdit>

class InterfaceLanguagePreferences;

// The guide's multi-line plain-text editor, kept in step with a string that lives elsewhere
// (the practice result) in both directions. Text set from outside never disturbs an input
// method's composition, and a placeholder is drawn where typed text would start while the
// editor is empty and nothing is being composed.
class OnboardingEditableTextView final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit OnboardingEditableTextView(QWidget* parent = nullptr, InterfaceLanguagePreferences* language = nullptr);

    // The placeholder's Simplified Chinese source text, translated now and on every
    // change of the interface language.
    void setPlaceholderSource(const QString& source);
    QString placeholder() const { return m_placeholder; }
    void setEditable(bool editable) { setReadOnly(!editable); }

    // Takes a value from outside: unchanged while a composition is in progress; otherwise
    // the text is replaced and the caret keeps its place, or goes to the end of a shorter
    // text, with nothing selected.
    void setBoundText(const QString& text);
    bool hasMarkedText() const { return m_composing; }
    bool showsPlaceholder() const;

signals:
    // The whole text after each change the user made.
    void edited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void retranslate();

    QString m_placeholderSource;
    QString m_placeholder;
    bool m_composing = false;
};
