/*
 * Wraps items into right-aligned lines. The static rows function decides the breaks for both the
 * size calculation and setGeometry, so the height claimed for a width matches the lines placed in
 * it. Both start from itemSizes, whose order follows m_items, which lets the indices from rows
 * address sizes and items alike.
 */
#include "settings/HotKeyBindingLayout.h"

#include <QWidget>

#include <algorithm>

HotKeyBindingLayout::HotKeyBindingLayout(int spacing, QWidget* parent)
    : QLayout(parent)
{
    setSpacing(spacing);
    // setGeometry fills the whole rectangle and the size functions add no margins, so these have
    // to stay zero.
    setContentsMargins(0, 0, 0, 0);
}

HotKeyBindingLayout::~HotKeyBindingLayout()
{
    // The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QList<QList<int>> HotKeyBindingLayout::rows(const QList<int>& widths, int width, int spacing)
{
    QList<QList<int>> result;
    if (widths.isEmpty())
        return result;
    QList<int> line;
    int lineWidth = 0;
    for (int i = 0; i < widths.size(); ++i) {
        const int w = widths[i];
        // With widths 50, 60 and 40, spacing 10 and width 120, the second item makes exactly 120
        // and stays, and the third starts a new line. The empty check keeps an oversized first
        // item from leaving an empty line before it.
        if (!line.isEmpty() && spacing + lineWidth + w > width) {
            result.append(line);
            line.clear();
            lineWidth = 0;
        }
        lineWidth += w + (line.isEmpty() ? 0 : spacing);
        line.append(i);
    }
    result.append(line);
    return result;
}

QSize HotKeyBindingLayout::sizeFor(const QList<QSize>& sizes, int width, int spacing)
{
    QList<int> widths;
    for (const QSize& s : sizes)
        widths.append(s.width());
    int total = width;
    // A negative width means no limit: the total becomes the widths plus gaps, which rows then
    // fits on one line.
    if (total < 0) {
        total = 0;
        for (int w : widths)
            total += w;
        if (!widths.isEmpty())
            total += spacing * int(widths.size() - 1);
    }
    const QList<QList<int>> lines = rows(widths, total, spacing);
    int height = 0;
    for (const QList<int>& line : lines) {
        int tallest = 0;
        for (int i : line)
            tallest = std::max(tallest, sizes[i].height());
        height += tallest;
    }
    if (!lines.isEmpty())
        height += spacing * int(lines.size() - 1);
    return {total, height};
}

void HotKeyBindingLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* HotKeyBindingLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QList<QSize> HotKeyBindingLayout::itemSizes() const
{
    QList<QSize> sizes;
    // Empty items, such as hidden widgets, keep a zero-sized entry so that indices still match
    // m_items.
    for (QLayoutItem* item : m_items)
        sizes.append(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
    return sizes;
}

QSize HotKeyBindingLayout::sizeHint() const
{
    return sizeFor(itemSizes(), -1, spacing());
}

QSize HotKeyBindingLayout::minimumSize() const
{
    int widest = 0;
    for (const QSize& s : itemSizes())
        widest = std::max(widest, s.width());
    return {widest, heightForWidth(widest)};
}

int HotKeyBindingLayout::heightForWidth(int width) const
{
    return sizeFor(itemSizes(), width, spacing()).height();
}

void HotKeyBindingLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QList<QSize> sizes = itemSizes();
    QList<int> widths;
    for (const QSize& s : sizes)
        widths.append(s.width());
    const int s = spacing();
    int top = rect.top();
    for (const QList<int>& line : rows(widths, rect.width(), s)) {
        int lineHeight = 0;
        int lineWidth = 0;
        for (int i : line) {
            lineHeight = std::max(lineHeight, sizes[i].height());
            lineWidth += sizes[i].width();
        }
        lineWidth += s * int(line.size() - 1);
        // QRect::right() is the last pixel inside, hence the 1: in a rectangle from 0 with width
        // 200, a line of 120 starts at 80.
        int x = rect.right() + 1 - lineWidth;
        for (int i : line) {
            m_items[i]->setGeometry(QRect(QPoint(x, top + (lineHeight - sizes[i].height()) / 2), sizes[i]));
            x += sizes[i].width() + s;
        }
        top += lineHeight + s;
    }
}
