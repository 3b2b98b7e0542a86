#include "dictionary/DictionaryView.h"

#include "dictionary/DictionaryCard.h"
#include "dictionary/DictionaryGrid.h"
#include "dictionary/EmptyState.h"
#include "widgets/PageHeader.h"
#include "widgets/ShellSymbols.h"
#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "store/AssistantStore.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr DictionaryView::Filter filters[] = {DictionaryView::Filter::all, DictionaryView::Filter::automatic,
                                              DictionaryView::Filter::manual};

QString filterTitle(DictionaryView::Filter filter)
{
    switch (filter) {
    case DictionaryView::Filter::all: return QStringLiteral(L10N_MARK("全部"));
    case DictionaryView::Filter::automatic: return QStringLiteral(L10N_MARK("自动"));
    case DictionaryView::Filter::manual: return QStringLiteral(L10N_MARK("手动"));
    }
    return {};
}

QString emptyTitle(DictionaryView::Filter filter)
{
    switch (filter) {
    case DictionaryView::Filter::all: return QStringLiteral(L10N_MARK("还没有词条"));
    case DictionaryView::Filter::automatic: return QStringLiteral(L10N_MARK("还没有自动词条"));
    case DictionaryView::Filter::manual: return QStringLiteral(L10N_MARK("还没有手动词条"));
    }
    return {};
}

} // namespace

DictionaryView::DictionaryView(AssistantStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("dictionaryPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setBackgroundRole(QPalette::Base);
    outer->addWidget(scroll);

    auto* column = new QWidget;
    column->setMaximumWidth(992 + 72);
    applyPageBodyFont(column);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(36, 36, 36, 36);
    columnLayout->setSpacing(16);
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    // The column takes the page's width up to its maximum, not its cards' (an aligned
    // item would): the add field on the toolbar's far side stays put as cards come and go.
    holderLayout->addWidget(column, 1);
    holderLayout->addStretch(0);
    scroll->setWidget(holder);

    m_header = makePageHeader(column);
    columnLayout->addWidget(m_header);
    columnLayout->addSpacing(8);

    // Toolbar: the filter picker and the add controls.
    m_toolbar = new QWidget(column);
    m_toolbarLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_toolbar);
    m_toolbarLayout->setContentsMargins(0, 0, 0, 0);
    m_toolbarLayout->setSpacing(12);
    m_picker = new QWidget(m_toolbar);
    auto* pickerLayout = new QHBoxLayout(m_picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    m_filters = new QButtonGroup(this);
    for (Filter filter : filters) {
        auto* button = new QPushButton(m_picker);
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("filter_") + QString::number(int(filter)));
        m_filters->addButton(button, int(filter));
        pickerLayout->addWidget(button);
    }
    m_filters->button(int(Filter::all))->setChecked(true);
    connect(m_filters, &QButtonGroup::idClicked, this, [this](int id) { setFilter(Filter(id)); });

    m_addControls = new QWidget(m_toolbar);
    auto* addLayout = new QHBoxLayout(m_addControls);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->setSpacing(12);
    m_field = new QLineEdit(m_addControls);
    m_field->setObjectName(QStringLiteral("dictionaryTermField"));
    m_field->setMinimumWidth(160);
    m_field->setMaximumWidth(280);
    m_add = new FeedbackButton({}, FeedbackButton::Appearance::prominent, m_addControls);
    m_add->setObjectName(QStringLiteral("addTermButton"));
    m_add->setLeadingPainter(ShellSymbols::painter(QStringLiteral("plus")));
    addLayout->addWidget(m_field);
    addLayout->addWidget(m_add);
    m_toolbarLayout->addWidget(m_picker, 0, Qt::AlignLeft);
    m_toolbarLayout->addStretch(1);
    m_toolbarLayout->addWidget(m_addControls, 0, Qt::AlignRight);
    columnLayout->addWidget(m_toolbar);

    // The field is bound to the store's term both ways.
    connect(m_field, &QLineEdit::textEdited, &m_store, &AssistantStore::setManualDictionaryTerm);
    connect(&m_store, &AssistantStore::manualDictionaryTermChanged, this, &DictionaryView::showTerm);
    // Return always reaches the store, which ignores an empty term; the button waits for text.
    connect(m_field, &QLineEdit::returnPressed, &m_store, &AssistantStore::addDictionaryTerm);
    connect(m_add, &QPushButton::clicked, &m_store, &AssistantStore::addDictionaryTerm);

    m_grid = new DictionaryGrid(m_store, *scroll, column);
    m_empty = new EmptyState(emptyTitle(m_filter), ShellSymbols::glyph(QStringLiteral("textformat.abc.dottedunderline")),
                             column);
    columnLayout->addWidget(m_grid);
    columnLayout->addWidget(m_empty);
    columnLayout->addStretch(1);

    connect(&m_store, &AssistantStore::snapshotChanged, this, &DictionaryView::rebuild);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &DictionaryView::retranslate);
    retranslate();
    showTerm();
    rebuild();
}

void DictionaryView::setFilter(Filter filter)
{
    m_filter = filter;
    m_filters->button(int(filter))->setChecked(true);
    rebuild();
}

QList<DictionaryEntry> DictionaryView::displayedEntries() const
{
    // The store's own list when nothing is filtered out: comparing it with what the grid
    // holds then takes no time when the dictionary did not change.
    const QList<DictionaryEntry> all = m_store.filteredDictionary();
    if (m_filter == Filter::all)
        return all;
    QList<DictionaryEntry> shown;
    shown.reserve(all.size());
    for (const DictionaryEntry& entry : all) {
        const bool automatic = isAutomatic(entry.source);
        if (m_filter == Filter::all || (m_filter == Filter::automatic) == automatic)
            shown.append(entry);
    }
    return shown;
}

QPushButton* DictionaryView::filterButton(Filter filter) const
{
    return qobject_cast<QPushButton*>(m_filters->button(int(filter)));
}

void DictionaryView::rebuild()
{
    QList<DictionaryEntry> entries = displayedEntries();
    const bool empty = entries.isEmpty();
    m_empty->setTitle(emptyTitle(m_filter));
    m_empty->setVisible(empty);
    m_grid->setEntries(std::move(entries));
    m_grid->setVisible(!empty);
}

QList<DictionaryCard*> DictionaryView::cards() const
{
    return m_grid->builtCards();
}

void DictionaryView::retranslate()
{
    m_header->setText(L10n::text(QStringLiteral("词典")));
    m_picker->setAccessibleName(L10n::text(QStringLiteral("词条类型")));
    for (Filter filter : filters)
        m_filters->button(int(filter))->setText(L10n::text(filterTitle(filter)));
    m_field->setPlaceholderText(L10n::text(QStringLiteral("新增一个词条")));
    m_add->setText(L10n::text(QStringLiteral("添加")));
    arrangeToolbar();
}

void DictionaryView::showTerm()
{
    const QString term = m_store.manualDictionaryTerm();
    if (m_field->text() != term)
        m_field->setText(term);
    m_add->setEnabled(!term.trimmed().isEmpty());
}

void DictionaryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeToolbar();
}

void DictionaryView::arrangeToolbar()
{
    // One row when the picker, a 12-point gap and the add controls fit; else a column.
    const int wide = m_picker->sizeHint().width() + 12 + m_addControls->sizeHint().width();
    const bool fits = m_toolbar->width() == 0 || m_toolbar->width() >= wide;
    m_toolbarLayout->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}
