/*
 * Builds the fixed-width column once and afterwards changes only its rows and texts. The store
 * names the visible sections; a change of its logging mode replaces all rows and shows or hides
 * the badge, while a change of language rewrites the texts in place. Clicks on the title go
 * through a gesture counter that may switch that logging mode, which closes the circle through the
 * store's signal.
 */
#include "app/SidebarView.h"

#include "widgets/ShellSymbols.h"
#include "app/SidebarButton.h"
#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "platform/Clock.h"
#include "store/AssistantStore.h"
#include "configuration/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Gives the label a smaller or larger font and the palette's placeholder colour as its text
// colour. Both are changed on copies and set back, because font() and palette() return read-only
// references.
void makeSecondary(QLabel* label, int points)
{
    QFont font = label->font();
    font.setPointSize(points);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

} // namespace

SidebarView::SidebarView(AssistantStore& store, AppBuildMetadata metadata, const Clock& clock, QWidget* keptTexts,
                         QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_metadata(std::move(metadata))
    , m_clock(clock)
    , m_title(new FeedbackButton(QStringLiteral("Vocari"), FeedbackButton::Appearance::plain, this))
    , m_badge(new QLabel(this))
    , m_storageTitle(new QLabel(this))
    , m_storageNote(new QLabel(this))
    , m_build(new QLabel(this))
{
    setObjectName(QStringLiteral("sidebar"));
    // With the side margins of 18 the rows get 260 - 36 = 224 of width.
    setFixedWidth(columnWidth);
    // The build line shows the values the build was configured with, as written.
    for (QLabel* label : {m_badge, m_storageTitle, m_storageNote, m_build})
        label->setTextFormat(Qt::PlainText);
    // A plain child widget does not fill its background by itself; this makes it use the window
    // colour.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 22, 18, 22);
    column->setSpacing(22);

    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    m_title->setObjectName(QStringLiteral("sidebarTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSize(20);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setContentsMargins(4, 4, 4, 4);
    connect(m_title, &QPushButton::clicked, this, &SidebarView::titleClicked);
    header->addWidget(m_title, 0, Qt::AlignLeft);
    m_badge->setObjectName(QStringLiteral("loggingBadge"));
    QPalette badgePalette = m_badge->palette();
    badgePalette.setColor(QPalette::WindowText, QColor(255, 149, 0));
    m_badge->setPalette(badgePalette);
    header->addWidget(m_badge);
    column->addLayout(header);

    // Rows have a layout of their own, so rebuilding them leaves the header above and the footer
    // below in place.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(8);
    column->addLayout(m_rowsLayout);
    // Takes the spare height, which keeps the rows at the top and what follows at the bottom.
    column->addStretch(1);
    // Adding the widget to the layout also makes this view its parent, so it is deleted along with
    // the column.
    if (keptTexts)
        column->addWidget(keptTexts);

    // The footer: where the data is kept, and below it which build this is, in words.
    auto* footer = new QVBoxLayout;
    footer->setSpacing(8);
    auto* storage = new QVBoxLayout;
    storage->setSpacing(6);
    makeSecondary(m_storageTitle, 12);
    makeSecondary(m_storageNote, 12);
    m_storageNote->setObjectName(QStringLiteral("storageNote"));
    m_storageTitle->setWordWrap(true);
    m_storageNote->setWordWrap(true);
    storage->addWidget(m_storageTitle);
    storage->addWidget(m_storageNote);
    footer->addLayout(storage);
    m_build->setObjectName(QStringLiteral("buildLabel"));
    makeSecondary(m_build, 11);
    // The build label is never cut; a long translation wraps.
    m_build->setWordWrap(true);
    footer->addWidget(m_build);
    column->addLayout(footer);

    // The rows are built again here because rebuildRows() is the one place that reads the visible
    // sections and the logging state.
    connect(&m_store, &AssistantStore::diagnosticLoggingEnabledChanged, this, &SidebarView::rebuildRows);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &SidebarView::retranslate);
    // Needs m_rowsLayout, and also sets the badge's first visibility.
    rebuildRows();
    // The badge and the footer labels have no text until this call; the rows already took theirs
    // when they were built.
    retranslate();
}

void SidebarView::titleClicked()
{
    // The gesture gets the uptime of each click and answers true when a series is complete; other
    // clicks do nothing.
    if (m_gesture.registerClick(m_clock.uptime()))
        m_store.toggleDiagnosticLogging();
}

void SidebarView::rebuildRows()
{
    // Rows may be rebuilt from inside a click on one of them.
    for (SidebarButton* row : std::as_const(m_rows)) {
        // The deletion waits for the event loop, so the old row is hidden at once and does not
        // show beside its replacement.
        row->hide();
        row->deleteLater();
    }
    // Cleared before the new rows go in, so that retranslate() and rows() never meet a row about
    // to be deleted.
    m_rows.clear();
    for (AppSection section : m_store.visibleSections()) {
        // A new row reads its title in the current language itself, so no retranslate() has to
        // follow a rebuild.
        auto* row = new SidebarButton(m_store, section, this);
        m_rowsLayout->addWidget(row);
        m_rows.append(row);
    }
    m_badge->setVisible(m_store.diagnosticLoggingEnabled());
}

void SidebarView::retranslate()
{
    // The glyph is joined on outside the translated text, so the lookup key stays the bare text.
    m_badge->setText(ShellSymbols::glyph(QStringLiteral("ladybug")) + QLatin1Char(' ') + L10n::text(QStringLiteral("日志模式")));
    m_storageTitle->setText(ShellSymbols::glyph(QStringLiteral("externaldrive.badge.checkmark")) + QLatin1Char(' ')
                            + L10n::text(QStringLiteral("本地保存")));
    // Audio, screenshots and text do go to the cloud services; only notes and the
    // dictionary stay on this machine.
    m_storageNote->setText(L10n::text(QStringLiteral("笔记和词典保存在本机")));
    // The source's title instead of its letter: "L 220" told a user nothing.
    m_build->setText(L10n::text(AppBuildMetadata::title(m_metadata.source)) + QLatin1Char(' ') + m_metadata.buildLabel);
    // The placeholders are filled in order: {0} the source's title, {1} the build time, {2} the
    // source directory and {3} the revision. Only the title is translated; the other values appear
    // as the metadata holds them.
    m_build->setToolTip(PlainText::toolTip(L10n::format(QStringLiteral("{0}\n构建时间：{1}\n来源目录：{2}\n提交：{3}"),
                                                        L10n::text(AppBuildMetadata::title(m_metadata.source)),
                                                        m_metadata.buildTime, m_metadata.sourceDirectory,
                                                        m_metadata.revision)));
    // Rows do not listen for the language themselves, so the view passes the change on.
    for (SidebarButton* row : std::as_const(m_rows))
        row->retranslate();
}
