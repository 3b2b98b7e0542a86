#pragma once

#include "model/AppSection.h"

#include <QWidget>

#include <functional>

class AssistantStore;
class QStackedLayout;

// The right pane: the page of the selected section, built afresh on every change of
// section. Diagnostic sections fall back to the dictionary while logging is off; the
// assistant section has no page and shows the dictionary too.
class DetailView final : public QWidget {
    Q_OBJECT
public:
    // Makes the page of a section; the pane owns what it returns.
    using PageFactory = std::function<QWidget*(AppSection section)>;

    DetailView(AssistantStore& store, PageFactory pages, QWidget* parent = nullptr);

    AppSection effectiveSection() const;
    QWidget* page() const { return m_page; }
    AppSection shownSection() const { return m_shown; }

private:
    void follow();

    AssistantStore& m_store;
    PageFactory m_pages;
    QStackedLayout* m_layout;
    QWidget* m_page = nullptr;
    AppSection m_shown = AppSection::dictionary;
};
