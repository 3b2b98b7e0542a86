/*
 * Edits the list of translation targets in a dialog: which there are, their order, the current one
 * and which echo the original. Each action is written to the preferences at once, then the
 * dialog's copies are read back, render() rebuilds the rows and changed() tells the opener.
 * Nothing waits for the dialog to close, so there is no cancel step. The frame, search field and
 * scroll area are made once; the added list and the results are replaced on every render.
 */
#include "settings/TranslationTargetEditor.h"

#include "widgets/SettingsBlocks.h"
#include "widgets/ShellSymbols.h"
#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "llm/polishing/TranslationPreferences.h"
#include "configuration/PlainText.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Name of the language in the current interface language, used for labels and for search.
QString name(TranslationLanguage language)
{
    return L10n::text(TranslationLanguages::displayName(language));
}

FeedbackButton* smallSymbolButton(const QString& symbol, QWidget* parent)
{
    auto* button = new FeedbackButton(ShellSymbols::glyph(symbol), FeedbackButton::Appearance::bordered, parent);
    button->setControlSize(FeedbackButton::ControlSize::small);
    return button;
}

} // namespace

// Copies the three parts of the preferences to draw from. The preferences are kept by reference
// and written to by later clicks, so they must outlive the dialog.
TranslationTargetEditor::TranslationTargetEditor(TranslationPreferences& preferences, QWidget* parent)
    : QDialog(parent)
    , m_preferences(preferences)
    , m_languages(preferences.languages())
    , m_echo(preferences.echoEnabledLanguages())
    , m_selected(preferences.selectedLanguage())
{
    setObjectName(QStringLiteral("translationTargetEditor"));
    setWindowTitle(L10n::text(QStringLiteral("翻译目标")));
    setModal(true);
    resize(600, 620);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(24);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(L10n::text(QStringLiteral("翻译目标")), this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont;
    titleFont.setPointSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    auto* close = new FeedbackButton(ShellSymbols::glyph(QStringLiteral("xmark")), FeedbackButton::Appearance::plain, this);
    close->setObjectName(QStringLiteral("closeEditor"));
    close->setFixedSize(24, 24);
    close->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("完成"))));
    close->setAccessibleName(L10n::text(QStringLiteral("关闭翻译目标编辑")));
    // This button and the one in the footer both call accept(); the edits have already been stored
    // by then.
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
    header->addWidget(close);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no sideways scrolling, a row wider than the area would be cut off, so render() raises
    // the minimum width to fit the content.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    m_body = body;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setSpacing(20);
    auto* countRow = new QHBoxLayout;
    auto* added = new QLabel(L10n::text(QStringLiteral("已添加")), body);
    added->setTextFormat(Qt::PlainText);
    added->setFont(SettingsStyle::labelFont());
    countRow->addWidget(added);
    countRow->addStretch(1);
    m_count = SettingsStyle::detailLabel(QString(), false, body);
    m_count->setObjectName(QStringLiteral("targetCount"));
    m_count->setWordWrap(false);
    countRow->addWidget(m_count);
    bodyColumn->addLayout(countRow);
    bodyColumn->addWidget(SettingsStyle::detailLabel(
        L10n::text(QStringLiteral("点击语言设为当前目标；开启原文回显后，输入框上方会显示语音原文。")), false, body));
    // An empty place for the added list, filled by render(). m_results below serves the search
    // results in the same way.
    m_added = new QVBoxLayout;
    bodyColumn->addLayout(m_added);

    auto* addTitle = new QLabel(L10n::text(QStringLiteral("添加语言")), body);
    addTitle->setTextFormat(Qt::PlainText);
    addTitle->setFont(SettingsStyle::labelFont());
    bodyColumn->addWidget(addTitle);
    auto* searchRow = new QFrame(body);
    searchRow->setObjectName(QStringLiteral("searchRow"));
    searchRow->setStyleSheet(QStringLiteral("#searchRow { background: palette(base); border-radius: 9px; }"));
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(11, 11, 11, 11);
    searchLayout->setSpacing(8);
    searchLayout->addWidget(new QLabel(ShellSymbols::glyph(QStringLiteral("magnifyingglass")), searchRow));
    m_search = new QLineEdit(searchRow);
    m_search->setFrame(false);
    m_search->setPlaceholderText(L10n::text(QStringLiteral("搜索语言")));
    searchLayout->addWidget(m_search, 1);
    bodyColumn->addWidget(searchRow);
    // textEdited reports only the user's typing and not setText(), so setQuery() can fill the
    // field without calling itself again.
    connect(m_search, &QLineEdit::textEdited, this, &TranslationTargetEditor::setQuery);
    m_results = new QVBoxLayout;
    bodyColumn->addLayout(m_results);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* done = new FeedbackButton(L10n::text(QStringLiteral("完成")), FeedbackButton::Appearance::prominent, this);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    column->addLayout(footer);
    // Needs the count label, both layouts, the scroll area and its body, so it runs once all of
    // them exist.
    render();
}

// Lists the languages not yet added, in the order of allCases(). An empty query keeps them all;
// otherwise the query must occur, in any letter case, in the translated, source or English name.
// With a Chinese interface, part of an English name in small letters therefore still finds its
// language. The query is used as typed, spaces included.
QList<TranslationLanguage> TranslationTargetEditor::available(const QList<TranslationLanguage>& added, const QString& query)
{
    QList<TranslationLanguage> result;
    for (TranslationLanguage language : TranslationLanguages::allCases()) {
        if (added.contains(language))
            continue;
        if (!query.isEmpty() && !name(language).contains(query, Qt::CaseInsensitive)
            && !TranslationLanguages::displayName(language).contains(query, Qt::CaseInsensitive)
            && !TranslationLanguages::englishName(language).contains(query, Qt::CaseInsensitive))
            continue;
        result.append(language);
    }
    return result;
}

// Serves both the user's typing and a query set by code.
void TranslationTargetEditor::setQuery(const QString& query)
{
    m_query = query;
    // While the user types, the field already holds the query and is left alone, since setting its
    // text would move the cursor to the end.
    if (m_search->text() != query)
        m_search->setText(query);
    render();
}

// Reads back what the preferences hold after a change, so the dialog shows their result and not
// its own assumption. The rows are rebuilt before changed() is sent.
void TranslationTargetEditor::refresh()
{
    m_languages = m_preferences.languages();
    m_echo = m_preferences.echoEnabledLanguages();
    m_selected = m_preferences.selectedLanguage();
    render();
    emit changed();
}

// Finds a row by the object name that render() gives it, so both must form the name alike. The
// result is null for a language not in the list, and it is good only until the next render, which
// replaces the rows.
QWidget* TranslationTargetEditor::entry(TranslationLanguage language) const
{
    return m_addedContent ? m_addedContent->findChild<QWidget*>(QStringLiteral("entry-") + TranslationLanguages::id(language))
                          : nullptr;
}

QList<QWidget*> TranslationTargetEditor::addButtons() const
{
    return m_resultContent ? m_resultContent->findChildren<QWidget*>(QStringLiteral("addLanguage")) : QList<QWidget*>();
}

// Rebuilds both lists from the dialog's copies and the query. The search field is outside them, so
// it keeps its text and focus while results change.
void TranslationTargetEditor::render()
{
    // The old content is hidden and detached at once but deleted later, because render() is often
    // called from the click of a button inside it.
    for (QPointer<QWidget>* old : {&m_addedContent, &m_resultContent}) {
        if (*old) {
            (*old)->hide();
            (*old)->setParent(nullptr);
            (*old)->deleteLater();
        }
    }
    // The notice was a child of the old results, so the pointer is cleared before that widget is
    // deleted.
    m_notice = nullptr;
    const qsizetype n = m_languages.size();
    m_count->setText(QString::number(n) + QStringLiteral(" / ") + QString::number(TranslationPreferences::maximumLanguages));

    auto* list = new QFrame(this);
    list->setObjectName(QStringLiteral("addedList"));
    list->setStyleSheet(QStringLiteral("#addedList { background: palette(button); border-radius: 12px; }"));
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    for (qsizetype i = 0; i < n; ++i) {
        const TranslationLanguage language = m_languages[i];
        auto* entry = new QWidget(list);
        entry->setObjectName(QStringLiteral("entry-") + TranslationLanguages::id(language));
        auto* row = new QHBoxLayout(entry);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(14);
        const bool current = language == m_selected;
        auto* select = new FeedbackButton(
            ShellSymbols::glyph(current ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle")) + QStringLiteral("  ")
                + name(language),
            FeedbackButton::Appearance::plain, entry);
        select->setObjectName(QStringLiteral("select"));
        select->setProperty("current", current);
        select->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("设为当前翻译目标"))));
        select->setAccessibleName(L10n::format(QStringLiteral("{0}：{1}"), name(language),
            L10n::text(current ? QStringLiteral(L10N_MARK("当前目标")) : QStringLiteral(L10N_MARK("设为当前目标")))));
        // Captures the language and not its index, since an index would point to another language
        // after a move. refresh() then replaces m_selected with what the preferences report.
        connect(select, &QAbstractButton::clicked, this, [this, language] {
            m_selected = language;
            m_preferences.select(language);
            refresh();
        });
        row->addWidget(select);
        row->addStretch(1);
        auto* echo = new QCheckBox(L10n::text(QStringLiteral("原文回显")), entry);
        echo->setObjectName(QStringLiteral("echo"));
        // Set before the signal is connected; the other way round, drawing a ticked box would
        // write to the preferences and start another render.
        echo->setChecked(m_echo.contains(language));
        connect(echo, &QCheckBox::toggled, this, [this, language](bool on) {
            m_preferences.setEchoEnabled(on, language);
            refresh();
        });
        row->addWidget(echo);
        struct Move {
            const char* object;
            const char* symbol;
            const char* tip;
            const char* accessible;
            int offset;
            bool disabled;
        };
        // The first row cannot go up and the last cannot go down. With three languages, row 0 has
        // "up" disabled and row 2 has "down" disabled, as 2 + 1 equals 3; a single language has
        // both disabled.
        const Move moves[] = {
            {"moveUp", "chevron.up", L10N_MARK("上移"), L10N_MARK("上移{0}"), -1, i == 0},
            {"moveDown", "chevron.down", L10N_MARK("下移"), L10N_MARK("下移{0}"), 1, i + 1 == n},
        };
        for (const Move& move : moves) {
            auto* button = smallSymbolButton(QString::fromLatin1(move.symbol), entry);
            button->setObjectName(QString::fromLatin1(move.object));
            button->setEnabled(!move.disabled);
            button->setToolTip(PlainText::toolTip(L10n::text(QString::fromUtf8(move.tip))));
            button->setAccessibleName(L10n::format(QString::fromUtf8(move.accessible), name(language)));
            // Copied out because move refers to an array that is gone by the time the button is
            // clicked.
            const int offset = move.offset;
            connect(button, &QAbstractButton::clicked, this, [this, language, offset] {
                m_preferences.move(language, offset);
                // Only the order is read back here; the current target and the echo settings keep
                // their copies.
                m_languages = m_preferences.languages();
                render();
                emit changed();
            });
            row->addWidget(button);
        }
        auto* remove = smallSymbolButton(QStringLiteral("xmark"), entry);
        remove->setObjectName(QStringLiteral("remove"));
        // Disabled on the last remaining language, so the list cannot be emptied from this dialog.
        remove->setEnabled(n > 1);
        remove->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("移除语言"))));
        remove->setAccessibleName(L10n::format(QStringLiteral("移除{0}"), name(language)));
        connect(remove, &QAbstractButton::clicked, this, [this, language] {
            m_preferences.remove(language);
            refresh();
        });
        row->addWidget(remove);
        listLayout->addWidget(entry);
        // Dividers go between rows only, so three rows get two of them.
        if (i + 1 < n) {
            auto* divider = new QFrame(list);
            divider->setFrameShape(QFrame::HLine);
            listLayout->addWidget(divider);
        }
    }
    m_addedContent = list;
    m_added->addWidget(list);
    // A layout skips hidden widgets when it works out sizes. Showing the list now makes it count
    // in the width measured at the end.
    list->show();

    auto* results = new QWidget(this);
    auto* resultLayout = new QVBoxLayout(results);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(12);
    // A full list offers no languages at all, whatever the query, and shows a notice instead.
    if (n < TranslationPreferences::maximumLanguages) {
        const QList<TranslationLanguage> offered = available(m_languages, m_query);
        for (TranslationLanguage language : offered) {
            auto* add = new FeedbackButton(name(language) + QStringLiteral("   +"), FeedbackButton::Appearance::bordered, results);
            add->setObjectName(QStringLiteral("addLanguage"));
            add->setProperty("language", TranslationLanguages::id(language));
            add->setToolTip(PlainText::toolTip(L10n::format(QStringLiteral("添加{0}"), name(language))));
            connect(add, &QAbstractButton::clicked, this, [this, language] {
                // When add() returns false nothing is redrawn and changed() is not sent.
                if (m_preferences.add(language)) {
                    m_languages = m_preferences.languages();
                    m_echo = m_preferences.echoEnabledLanguages();
                    render();
                    emit changed();
                }
            });
            resultLayout->addWidget(add);
        }
        if (offered.isEmpty())
            m_notice = SettingsStyle::detailLabel(L10n::text(QStringLiteral("没有匹配的语言")), false, results);
    } else {
        m_notice = SettingsStyle::detailLabel(L10n::text(QStringLiteral("已添加 10 种语言，移除一种后可继续添加。")), false, results);
    }
    // The notice exists in two cases: the list is full, or no language is left to offer for the
    // query. Otherwise the pointer stays null.
    if (m_notice) {
        m_notice->setObjectName(QStringLiteral("addNotice"));
        resultLayout->addWidget(m_notice);
    }
    m_resultContent = results;
    m_results->addWidget(results);
    results->show();
    // The sheet widens to the longest row in this language instead of scrolling sideways.
    m_scroll->setMinimumWidth(m_body->minimumSizeHint().width() + m_scroll->verticalScrollBar()->sizeHint().width());
}
