/*
 * Shows one page at a time for the store's selected section. A change of section or of the logging
 * switch runs follow(), which replaces the page only when the effective section differs, so moving
 * between two selections that both fall back to the dictionary keeps the same page and its state.
 */
#include "app/DetailView.h"

#include "store/AssistantStore.h"

#include <QStackedLayout>

DetailView::DetailView(AssistantStore& store, PageFactory pages, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_pages(std::move(pages))
    , m_layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("detail"));
    connect(&m_store, &AssistantStore::selectedSectionChanged, this, &DetailView::follow);
    connect(&m_store, &AssistantStore::diagnosticLoggingEnabledChanged, this, &DetailView::follow);
    follow();
}

AppSection DetailView::effectiveSection() const
{
    const AppSection selected = m_store.selectedSection();
    if (selected == AppSection::assistant)
        return AppSection::dictionary;
    if (isDiagnostic(selected) && !m_store.diagnosticLoggingEnabled())
        return AppSection::dictionary;
    return selected;
}

void DetailView::follow()
{
    const AppSection section = effectiveSection();
    // m_shown starts as dictionary, so the page itself is tested too; otherwise a first dictionary
    // page would not be built.
    if (m_page && section == m_shown)
        return;
    if (m_page) {
        m_layout->removeWidget(m_page);
        m_page->deleteLater();
    }
    m_shown = section;
    m_page = m_pages(section);
    m_layout->addWidget(m_page);
    m_layout->setCurrentWidget(m_page);
}
