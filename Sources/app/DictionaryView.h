#pragma once

#include "model/DictionaryEntry.h"

#include <QWidget>

class AssistantStore;
class DictionaryCard;
class EmptyState;
class FeedbackButton;
class QBoxLayout;
class QButtonGroup;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The dictionary page: a filter (all, automatic, manual), a field to add a term by hand,
// and one card per entry, or an empty state.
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
    QList<DictionaryCard*> cards() const { return m_cards; }
    EmptyState* emptyState() const { return m_empty; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Brings the cards in line with the entries shown: an unchanged list does nothing, an
    // unchanged entry keeps its card, and only cards whose cell changed are laid out again.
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
    QWidget* m_grid;
    QGridLayout* m_gridLayout;
    EmptyState* m_empty;
    QList<DictionaryCard*> m_cards;
    QList<DictionaryEntry> m_shown;
};
