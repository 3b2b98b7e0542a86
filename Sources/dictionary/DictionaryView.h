#pragma once

#include "model/DictionaryEntry.h"

#include <QWidget>

class AssistantStore;
class DictionaryCard;
class DictionaryGrid;
class EmptyState;
class FeedbackButton;
class QBoxLayout;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

// The dictionary page: a filter (all, automatic, manual), a field to add a term by hand,
// and one card per entry (built as its row comes near the view), or an empty state.
class DictionaryView final : public QWidget {
    Q_OBJECT
public:
    enum class Filter { all, automatic, manual };

    explicit DictionaryView(AssistantStore& store, QWidget* parent = nullptr);

    Filter filter() const { return m_filter; }
    void setFilter(Filter filter);
    // The entries the page shows, in the store's order.
    QList<DictionaryEntry> displayedEntries() const;

    // Test face.
    QPushButton* filterButton(Filter filter) const;
    QLineEdit* termField() const { return m_field; }
    FeedbackButton* addButton() const { return m_add; }
    // The cards built so far, in the entries' order.
    QList<DictionaryCard*> cards() const;
    DictionaryGrid* grid() const { return m_grid; }
    EmptyState* emptyState() const { return m_empty; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Hands the entries shown to the grid, which keeps the card of every unchanged entry.
    void rebuild();
    void retranslate();
    void showTerm();
    void arrangeToolbar();

    AssistantStore& m_store;
    Filter m_filter = Filter::all;
    QLabel* m_header;
    QWidget* m_toolbar;
    QBoxLayout* m_toolbarLayout;
    QWidget* m_picker;
    QWidget* m_addControls;
    QButtonGroup* m_filters;
    QLineEdit* m_field;
    FeedbackButton* m_add;
    DictionaryGrid* m_grid;
    EmptyState* m_empty;
};
