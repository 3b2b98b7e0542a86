#pragma once

#include <QWidget>

// One symbol drawn at a fixed size in the widget's text colour: the icon before a
// label, where a glyph in the text would need a font that may be missing.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, int side, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    int m_side;
};
