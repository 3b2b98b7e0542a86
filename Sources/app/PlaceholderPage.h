#pragma once

#include <QWidget>

class QLabel;

// A page whose real content arrives with its own part of the program: its title and a
// line saying so.
class PlaceholderPage final : public QWidget {
    Q_OBJECT
public:
    // Both texts are untranslated Chinese interface texts.
    PlaceholderPage(QString title, QString note, QWidget* parent = nullptr);

    // Adds a widget under the note.
    void addContent(QWidget* content);

private:
    void retranslate();

    QString m_titleText;
    QString m_noteText;
    QLabel* m_title;
    QLabel* m_note;
    class QVBoxLayout* m_layout;
};
