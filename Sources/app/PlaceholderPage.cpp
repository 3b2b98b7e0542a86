/*
 * Shows a translated title over a wrapped note at the top of a page. The source texts are kept in
 * members so that each change of interface language can look them up again.
 */
#include "app/PlaceholderPage.h"

#include "widgets/PageHeader.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(QString title, QString note, QWidget* parent)
    : QWidget(parent)
    , m_titleText(std::move(title))
    , m_noteText(std::move(note))
    , m_title(makePageHeader(this))
    , m_note(new QLabel(this))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(36, 36, 36, 36);
    m_layout->setSpacing(16);
    m_layout->addWidget(m_title);
    m_layout->addWidget(m_note);
    m_layout->addStretch();
    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &PlaceholderPage::retranslate);
    // The labels are still empty here; this first call fills them.
    retranslate();
}

void PlaceholderPage::addContent(QWidget* content)
{
    // The last item is the stretch, so new content goes just before it: with title, note and
    // stretch the count is 3 and the index 2.
    m_layout->insertWidget(m_layout->count() - 1, content, 0, Qt::AlignLeft);
}

void PlaceholderPage::retranslate()
{
    m_title->setText(L10n::text(m_titleText));
    m_note->setText(L10n::text(m_noteText));
}
