#pragma once

#include <QWidget>

class QLabel;

// The placeholder block of an empty list: a symbol over a title, on the text background.
class EmptyState final : public QWidget {
    Q_OBJECT
public:
    // `title` is an untranslated Chinese interface text; `symbol` a glyph drawn above it.
    EmptyState(QString title, QString symbol, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();

    QString m_title;
    QLabel* m_symbol;
    QLabel* m_label;
};
