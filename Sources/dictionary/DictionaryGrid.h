#pragma once

#include "model/DictionaryEntry.h"

#include <QList>
#include <QWidget>

#include <vector>

class AssistantStore;
class DictionaryCard;
class QScrollArea;

// The dictionary page's grid: three equal columns of cards, 10 points apart, each card at
// the top of its row. Cards are built only for rows near the scroll area's viewport and
// kept once built, so thousands of entries cost a screenful of cards; a new entry list
// keeps the card of every unchanged entry and builds only what changed and shows.
class DictionaryGrid final : public QWidget {
    Q_OBJECT
public:
    DictionaryGrid(AssistantStore& store, QScrollArea& scroll, QWidget* parent = nullptr);

    void setEntries(QList<DictionaryEntry> entries);
    const QList<DictionaryEntry>& entries() const { return m_entries; }
    // The built cards, in the entries' order.
    QList<DictionaryCard*> builtCards() const;
    // The card of the entry at the index; none while its row has not come near the viewport.
    DictionaryCard* cardAt(qsizetype index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Cell {
        DictionaryCard* card = nullptr;
        int height = 0;
        int forWidth = -1; // the column width the height was measured at
    };

    // Builds the cards of the rows near the viewport and places them; cards that left
    // that band are hidden, not destroyed.
    void arrange();
    void measure(Cell& cell, int width) const;
    void computeRows();

    AssistantStore& m_store;
    QScrollArea& m_scroll;
    QList<DictionaryEntry> m_entries;
    std::vector<Cell> m_cells;
    std::vector<int> m_rowTop; // each row's top, then the grid's height
    QList<DictionaryCard*> m_placed;
    // Height of a row none of whose cards is built yet: the last card measured.
    int m_estimate = 48;
};
