#include "dictionary/DictionaryGrid.h"

#include "dictionary/DictionaryCard.h"

#include <QEvent>
#include <QHash>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int columns = 3;
constexpr int spacing = 10;
constexpr int minimumColumnWidth = 10;

// Column c's left edge and width: three equal shares of what the gaps leave.
std::pair<int, int> columnSpan(int gridWidth, int c)
{
    const int share = std::max(gridWidth - (columns - 1) * spacing, columns * minimumColumnWidth);
    const int left = c * share / columns;
    const int right = (c + 1) * share / columns;
    return {left + c * spacing, right - left};
}

} // namespace

DictionaryGrid::DictionaryGrid(AssistantStore& store, QScrollArea& scroll, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_scroll(scroll)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(m_scroll.verticalScrollBar(), &QScrollBar::valueChanged, this, &DictionaryGrid::arrange);
    m_scroll.viewport()->installEventFilter(this);
    m_rowTop.assign(1, 0);
}

void DictionaryGrid::setEntries(QList<DictionaryEntry> entries)
{
    if (entries == m_entries)
        return;
    QHash<QUuid, qsizetype> built;
    for (qsizetype i = 0; i < qsizetype(m_cells.size()); ++i) {
        if (m_cells[i].card)
            built.insert(m_cells[i].card->entry().id, i);
    }
    std::vector<Cell> cells(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto found = built.constFind(entries.at(i).id);
        if (found == built.constEnd())
            continue;
        Cell& was = m_cells[*found];
        if (was.card->entry() == entries.at(i)) {
            cells[i] = was;
            was.card = nullptr;
        }
        built.erase(found);
    }
    // A card may go from inside its own delete button's click.
    for (Cell& cell : m_cells) {
        if (!cell.card)
            continue;
        m_placed.removeOne(cell.card);
        cell.card->hide();
        cell.card->deleteLater();
    }
    m_cells = std::move(cells);
    m_entries = std::move(entries);
    arrange();
}

QList<DictionaryCard*> DictionaryGrid::builtCards() const
{
    QList<DictionaryCard*> cards;
    for (const Cell& cell : m_cells) {
        if (cell.card)
            cards.append(cell.card);
    }
    return cards;
}

DictionaryCard* DictionaryGrid::cardAt(qsizetype index) const
{
    return index >= 0 && index < qsizetype(m_cells.size()) ? m_cells[index].card : nullptr;
}

QSize DictionaryGrid::sizeHint() const
{
    return {columns * minimumColumnWidth + (columns - 1) * spacing, m_rowTop.back()};
}

QSize DictionaryGrid::minimumSizeHint() const
{
    return sizeHint();
}

void DictionaryGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    arrange();
}

void DictionaryGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void DictionaryGrid::moveEvent(QMoveEvent* event)
{
    // Its place below the header and toolbar decides which rows show too.
    QWidget::moveEvent(event);
    arrange();
}

bool DictionaryGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport's size decides which rows are near.
    if (watched == m_scroll.viewport() && event->type() == QEvent::Resize)
        arrange();
    return QWidget::eventFilter(watched, event);
}

void DictionaryGrid::measure(Cell& cell, int width) const
{
    if (cell.forWidth == width)
        return;
    DictionaryCard* card = cell.card;
    const int wanted = card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
    cell.height = std::max(wanted, card->minimumHeight());
    cell.forWidth = width;
}

void DictionaryGrid::computeRows()
{
    const qsizetype rows = (qsizetype(m_cells.size()) + columns - 1) / columns;
    const int before = m_rowTop.back();
    m_rowTop.assign(rows + 1, 0);
    int y = 0;
    for (qsizetype r = 0; r < rows; ++r) {
        m_rowTop[r] = y;
        int height = 0;
        for (qsizetype i = r * columns; i < std::min<qsizetype>((r + 1) * columns, m_cells.size()); ++i) {
            if (m_cells[i].card && m_cells[i].forWidth >= 0)
                height = std::max(height, m_cells[i].height);
        }
        y += (height ? height : m_estimate) + (r + 1 < rows ? spacing : 0);
    }
    m_rowTop[rows] = y;
    if (y != before)
        updateGeometry();
}

void DictionaryGrid::arrange()
{
    computeRows();
    QWidget* viewport = m_scroll.viewport();
    if (!isVisible() || m_cells.empty() || !viewport->isAncestorOf(this)) {
        for (DictionaryCard* card : std::as_const(m_placed))
            card->hide();
        m_placed.clear();
        return;
    }
    // The rows within one viewport's height of what shows.
    const QRect shown(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    const int top = shown.top() - viewport->height();
    const int bottom = shown.bottom() + viewport->height();
    const qsizetype rows = qsizetype(m_rowTop.size()) - 1;
    const qsizetype first =
        std::max<qsizetype>(0, std::upper_bound(m_rowTop.begin(), m_rowTop.end() - 1, top) - m_rowTop.begin() - 1);
    qsizetype end = first;
    while (end < rows && m_rowTop[end] <= bottom)
        ++end;

    const auto [ignored, width] = columnSpan(this->width(), 0);
    for (qsizetype i = first * columns; i < std::min<qsizetype>(end * columns, m_cells.size()); ++i) {
        Cell& cell = m_cells[i];
        if (!cell.card)
            cell.card = new DictionaryCard(m_store, m_entries.at(i), this);
        measure(cell, width);
        m_estimate = cell.height;
    }
    computeRows();

    QList<DictionaryCard*> placed;
    for (qsizetype i = first * columns; i < std::min<qsizetype>(end * columns, m_cells.size()); ++i) {
        const Cell& cell = m_cells[i];
        const auto [left, columnWidth] = columnSpan(this->width(), int(i % columns));
        cell.card->setGeometry(left, m_rowTop[i / columns], columnWidth, cell.height);
        cell.card->show();
        placed.append(cell.card);
    }
    for (DictionaryCard* card : std::as_const(m_placed)) {
        if (!placed.contains(card))
            card->hide();
    }
    m_placed = std::move(placed);
}
