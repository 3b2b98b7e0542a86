#pragma once

#include <QLayout>
#include <QList>

// Lays a row's shortcut chips out in lines that wrap at the available width, each line
// flush with the right edge and its items centred vertically; `spacing` separates both
// neighbouring items and lines.
class HotKeyBindingLayout final : public QLayout {
public:
    explicit HotKeyBindingLayout(int spacing, QWidget* parent = nullptr);
    ~HotKeyBindingLayout() override;

    // The line breaking of items of these widths at `width`: item indices per line. An item
    // that makes a line exactly `width` wide stays on it; one wider than `width` is alone.
    static QList<QList<int>> rows(const QList<int>& widths, int width, int spacing);
    // The size the items claim: all of `width` when given (else the widths in one line)
    // by the lines' heights.
    static QSize sizeFor(const QList<QSize>& sizes, int width, int spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    QList<QSize> itemSizes() const;

    QList<QLayoutItem*> m_items;
};
