/*
 * Shows kept texts as rows of a preview and a copy button, and builds all rows anew when the texts
 * or the interface language change. A click passes the row's text to the injected copy function,
 * and the outcome becomes the button's label until the next rebuild.
 */
#include "app/KeptTextsView.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "configuration/PlainText.h"
#include "voice/UndeliveredTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KeptTextsView::KeptTextsView(UndeliveredTexts& texts, std::function<QCoro::Task<bool>(QString)> copy, QWidget* parent)
    : QWidget(parent)
    , m_texts(&texts)
    , m_copy(std::move(copy))
    , m_title(new QLabel(this))
{
    setObjectName(QStringLiteral("keptTexts"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont font = m_title->font();
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    column->addWidget(m_title);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    column->addLayout(m_rows);
    connect(&texts, &UndeliveredTexts::changed, this, &KeptTextsView::rebuild);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &KeptTextsView::rebuild);
    rebuild();
}

void KeptTextsView::rebuild()
{
    // A row may be rebuilt from inside its own button's click.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // The row disappears at once but is deleted only back in the event loop, so a button whose
        // click is still being handled stays valid.
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        // takeAt() gives the item to the caller, and deleting a layout item leaves its widget
        // alone.
        delete item;
    }
    // The buttons go with their rows, so no pointer to them may stay here.
    m_buttons.clear();
    // The texts may be destroyed before this view; the guarded pointer is then null, and the view
    // empties and hides.
    const QList<UndeliveredTexts::Entry> entries = m_texts ? m_texts->entries() : QList<UndeliveredTexts::Entry>();
    m_title->setText(L10n::text(QStringLiteral(L10N_MARK("未插入的文字"))));
    for (const UndeliveredTexts::Entry& entry : entries) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* preview = new QLabel(UndeliveredTexts::preview(entry.text), row);
        preview->setTextFormat(Qt::PlainText);
        preview->setToolTip(PlainText::toolTip(L10n::message(entry.reason)));
        line->addWidget(preview, 1);
        auto* button = new QPushButton(L10n::text(QStringLiteral("复制")), row);
        button->setObjectName(QStringLiteral("keptTexts.copy"));
        // Held by value, since the entry belongs to a local list that is gone when the click
        // comes.
        const QString text = entry.text;
        connect(button, &QPushButton::clicked, this, [this, button, text] {
            if (!m_copy)
                return;
            // Said once the clipboard holds it (the keyboard may be taken for it first).
            QCoro::connect(m_copy(text), button, [button](bool copied) {
                // The button is the connection's context: a result that comes after a rebuild
                // deleted it is dropped.
                button->setText(L10n::text(copied ? QStringLiteral(L10N_MARK("已复制")) : QStringLiteral(L10N_MARK("复制失败"))));
            });
        });
        line->addWidget(button);
        m_rows->addWidget(row);
        m_buttons.append(button);
    }
    setVisible(!entries.isEmpty());
}
