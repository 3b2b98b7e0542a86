#pragma once

#include "timeline/NoteDetailText.h"

#include <QFont>
#include <QWidget>

#include <functional>
#include <optional>

class PolishingLog;
class QLabel;
class QToolButton;
class QVBoxLayout;

// A collapsible, read-only section of a note bubble: a header that opens and closes it
// and the content below, built the first time it opens (a page holds a hundred notes).
class NoteDetailDisclosure : public QWidget {
    Q_OBJECT
public:
    using Filler = std::function<void(QVBoxLayout& content)>;
    NoteDetailDisclosure(const QString& header, const QString& symbol, bool expanded, Filler fill = {},
                         QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    QString headerText() const;
    QWidget* content() const { return m_content; }
    QVBoxLayout* contentLayout() const { return m_layout; }

    // Section builders.
    static NoteDetailDisclosure* forSection(const DetailSection& section, int labelWidth, QWidget* parent = nullptr);
    static NoteDetailDisclosure* forPolishing(const PolishingLog& log, QWidget* parent = nullptr);
    static NoteDetailDisclosure* forDiary(const QStringList& lines, QWidget* parent = nullptr);
    static NoteDetailDisclosure* forOriginal(const QString& original, QWidget* parent = nullptr);

    // A label-and-value row; a titled monospace or plain text box; a compact pair line.
    static QWidget* row(const QString& label, const QString& value, int labelWidth, bool monospace = false);
    static QWidget* textBlock(const DetailBlock& block, bool monospace = false);
    static QWidget* compactLine(const DetailLine& line);
    // A secondary text's look, without a style sheet (each costs its widget a style of
    // its own): the weight, and the palette's dim colour unless another is given.
    static void styleSecondary(QWidget* widget, QFont::Weight weight, std::optional<QColor> color = std::nullopt);
    // Text selection from the first time the pointer enters the label: a selectable label
    // keeps a text document of its own, and a page holds hundreds of labels.
    static void selectableOnPointer(QLabel* label);

private:
    QToolButton* m_header;
    QWidget* m_content;
    QVBoxLayout* m_layout;
    Filler m_fill;
};
