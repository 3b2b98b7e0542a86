/*
 * Drives the sidebar, the detail view and the dictionary page as real widgets over a real store in
 * a temporary folder. The views are not wired to each other: a click or a snapshot changes the
 * store, and the tests then read what the other views made of it. Time for the title gesture comes
 * from a simulated clock that a test moves by hand, while layout and card building need the Qt
 * event loop, hence the `processEvents()` calls before geometry or cards are read. The logging
 * mode and the interface language outlive a single test, so they are put back.
 */
#include "app/ContentView.h"
#include "app/DetailView.h"
#include "dictionary/DictionaryCard.h"
#include "dictionary/DictionaryGrid.h"
#include "dictionary/DictionaryView.h"
#include "dictionary/EmptyState.h"
#include "app/SidebarButton.h"
#include "app/SidebarView.h"
#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "diagnostics/DiagnosticLogging.h"
#include "platform/simulated/SimulatedClock.h"
#include "store/AssistantStore.h"
#include "support/TempDataRoot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <QScrollArea>
#include <QScrollBar>

#include <functional>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Entries are confirmed unless a test says otherwise, so a status is spelled out just where it
// matters.
DictionaryEntry entry(const QString& term, DictionaryEntrySource source,
                      ConfirmationStatus status = ConfirmationStatus::confirmed)
{
    DictionaryEntry e;
    e.term = term;
    e.source = source;
    e.confirmationStatus = status;
    return e;
}

class ShellViews : public ::testing::Test {
protected:
    // Runs before a test builds its store, so the test begins with the mode off even if something
    // earlier in the process had turned it on.
    ShellViews() { DiagnosticLogging::setEnabled(false); }
    ~ShellViews() override
    {
        // The logging mode is process-wide: leave it off for the next test.
        if (store && store->diagnosticLoggingEnabled())
            store->toggleDiagnosticLogging();
        DiagnosticLogging::setEnabled(false);
    }

    // Replaces the fixture's store. A second call destroys the earlier one, so references to it
    // and views built on it must be gone by then. The new store is constructed before the old one
    // is released, and both are given the same file path.
    AssistantStore& makeStore(QList<DictionaryEntry> dictionary = {})
    {
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        store = std::make_unique<AssistantStore>(std::move(collaborators),
                                                 root.orvaneFolder() + QStringLiteral("/store.json"));
        // Starts from the store's own snapshot and swaps the dictionary alone, so the other fields
        // keep the values the store came up with.
        AssistantSnapshot snapshot = store->snapshot();
        snapshot.userDictionary = std::move(dictionary);
        store->setSnapshot(snapshot);
        return *store;
    }
    // The cast is unchecked: it relies on the temporary root supplying a simulated clock among its
    // services.
    SimulatedClock& clock() { return static_cast<SimulatedClock&>(*root.services().clock); }
    static QList<AppSection> sections(const SidebarView& sidebar)
    {
        QList<AppSection> shown;
        for (SidebarButton* row : sidebar.rows())
            shown.append(row->section());
        return shown;
    }
    QString pageName(DetailView& detail) { return detail.page()->objectName(); }

    // Declared before `store` so that it is destroyed after it: the store was given the root's
    // services and a file path in its folder.
    TempDataRoot root;
    std::unique_ptr<AssistantStore> store;
};

// Stands in for the real page of a section. The object name carries the section, which is how
// `pageName()` tells the pages apart. The widget has no parent when returned, so the receiver has
// to take it over.
QWidget* namedPage(AppSection section)
{
    auto* page = new QWidget;
    page->setObjectName(toString(section));
    return page;
}

} // namespace

// Logging off gives three rows and a hidden badge; logging on puts the capture row in front and
// shows the badge. The same sidebar object must follow both switches without being rebuilt by the
// test.
TEST_F(ShellViews, SidebarRowsAndBadgeFollowTheLoggingMode)
{
    AssistantStore& s = makeStore();
    SidebarView sidebar(s, AppBuildMetadata {}, clock());
    EXPECT_EQ(sections(sidebar), (QList<AppSection> {AppSection::settings, AppSection::dictionary, AppSection::account}));
    EXPECT_TRUE(sidebar.loggingBadge()->isHidden());

    s.toggleDiagnosticLogging();
    EXPECT_EQ(sections(sidebar), (QList<AppSection> {AppSection::capture, AppSection::settings, AppSection::dictionary,
                                                     AppSection::account}));
    EXPECT_FALSE(sidebar.loggingBadge()->isHidden());

    // Switching off while the capture page is shown falls back to the dictionary.
    DetailView detail(s, namedPage);
    // With logging on, the first row is the capture row. The click reaches the detail view through
    // the store, the one thing the two views share.
    QTest::mouseClick(sidebar.rows().first(), Qt::LeftButton);
    EXPECT_EQ(pageName(detail), QStringLiteral("capture"));
    s.toggleDiagnosticLogging();
    EXPECT_EQ(pageName(detail), QStringLiteral("dictionary"));
    EXPECT_EQ(sections(sidebar), (QList<AppSection> {AppSection::settings, AppSection::dictionary, AppSection::account}));
    // The fallback is a real selection: the dictionary row is lit and the others are not. Compare
    // the assistant section, which shows the same page and lights nothing.
    for (SidebarButton* row : sidebar.rows())
        EXPECT_EQ(row->isSelected(), row->section() == AppSection::dictionary);
}

// Six clicks are one click plus five gaps, so the lists hold five numbers, and six for the
// seven-click case.
TEST_F(ShellViews, SixTitleClicksWithinTheGestureToggleLoggingOnce)
{
    struct Case {
        const char* name;
        QList<int> gapsMs; // before each click after the first
        bool toggles;
    };
    // The first case sits on the limit: five gaps of 800 ms make 4000 ms and still count. The
    // third takes 1300 ms in all, so its 900 ms pause alone breaks it. The fifth adds up to 4100
    // ms. In the last, the sixth click toggles and the seventh must not toggle back.
    const Case cases[] = {
        {"six clicks 0.8 s apart", {800, 800, 800, 800, 800}, true},
        {"six quick clicks", {100, 100, 100, 100, 100}, true},
        {"a pause breaks the series", {100, 100, 100, 100, 900}, false},
        {"a series longer than 4 s", {800, 800, 800, 800, 900}, false},
        {"seven clicks: the seventh starts anew", {100, 100, 100, 100, 100, 100}, true},
    };
    AssistantStore& s = makeStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sidebar for each case, while the store and the clock carry over from one to the
        // next.
        SidebarView sidebar(s, AppBuildMetadata {}, clock());
        const bool before = s.diagnosticLoggingEnabled();
        QTest::mouseClick(sidebar.titleButton(), Qt::LeftButton);
        for (int gap : c.gapsMs) {
            clock().advance(std::chrono::milliseconds(gap));
            QTest::mouseClick(sidebar.titleButton(), Qt::LeftButton);
        }
        // Compares the mode with its value before the clicks, so toggling twice would look like
        // not toggling at all. That is what catches a seventh click that toggles again.
        EXPECT_EQ(s.diagnosticLoggingEnabled() != before, c.toggles);
        if (s.diagnosticLoggingEnabled())
            s.toggleDiagnosticLogging();
        // Puts 10 s between the cases, well over the 4 s a series may last, so the clicks of one
        // cannot join those of the next.
        clock().advance(10s);
    }
}

// Of three entries, the manual one and the unconfirmed candidate count and the rejected one does
// not, which gives 2.
TEST_F(ShellViews, DictionaryBadgeCountsEntriesThatAreNotRejected)
{
    AssistantStore& s = makeStore({entry(QStringLiteral("Orvane"), DictionaryEntrySource::manual),
                                   entry(QStringLiteral("Kestrel"), DictionaryEntrySource::inferred, ConfirmationStatus::candidate),
                                   entry(QStringLiteral("Nope"), DictionaryEntrySource::correction, ConfirmationStatus::rejected)});
    SidebarView sidebar(s, AppBuildMetadata {}, clock());
    // Rows other than the dictionary's must have no count at all, which is not the same as a count
    // of zero.
    for (SidebarButton* row : sidebar.rows())
        EXPECT_EQ(row->count(), row->section() == AppSection::dictionary ? std::optional<qsizetype>(2) : std::nullopt);
    s.setSnapshot(AssistantSnapshot {});
    // With logging off the order is settings, dictionary, account, so index 1 is the dictionary.
    // Emptying it leaves a count of 0, not a missing one.
    EXPECT_EQ(sidebar.rows().at(1)->count(), std::optional<qsizetype>(0));
}

TEST_F(ShellViews, FooterSaysWhatStaysLocalAndKeepsTheBuildLabelWhole)
{
    AssistantStore& s = makeStore();
    AppBuildMetadata metadata;
    metadata.source = AppBuildMetadata::Source::local;
    metadata.buildLabel = QStringLiteral("b2026-12-16");
    SidebarView sidebar(s, metadata, clock());
    // The label's height and position are measured below, so the sidebar needs its real column
    // width and must be shown for its layout to run.
    sidebar.resize(SidebarView::columnWidth, 700);
    sidebar.show();
    EXPECT_EQ(sidebar.storageNote()->text(), L10n::text(QStringLiteral("笔记和词典保存在本机")));
    // The build says in words what it is, whole, inside the column, in every language.
    const InterfaceLanguage before = InterfaceLanguagePreferences::shared().selection();
    for (InterfaceLanguage language : allInterfaceLanguages()) {
        InterfaceLanguagePreferences::shared().select(language);
        // Lets the language change and the layout it causes run before the label is measured.
        QCoreApplication::processEvents();
        SCOPED_TRACE(toString(language).toStdString());
        QLabel* label = sidebar.buildLabel();
        EXPECT_EQ(label->text(), L10n::text(QStringLiteral("本地测试包")) + QStringLiteral(" b2026-12-16"));
        EXPECT_TRUE(label->wordWrap());
        // `heightForWidth()` is the height the wrapped text needs at the label's present width; a
        // smaller label would cut off its last line.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // The right edge must stay at least 18 points inside the column, so a long translation has
        // to wrap instead of widening the label.
        EXPECT_LE(label->geometry().right(), SidebarView::columnWidth - 18);
    }
    InterfaceLanguagePreferences::shared().select(before);
    EXPECT_TRUE(sidebar.buildLabel()->toolTip().startsWith(L10n::text(QStringLiteral("本地测试包"))));
}

TEST_F(ShellViews, AssistantSelectionShowsTheDictionaryAndLightsNoRow)
{
    AssistantStore& s = makeStore();
    SidebarView sidebar(s, AppBuildMetadata {}, clock());
    DetailView detail(s, namedPage);
    // Moves to another page first, so that the dictionary appearing for the assistant section is a
    // visible change and not just the page that was there already.
    s.setSelectedSection(AppSection::account);
    EXPECT_EQ(pageName(detail), QStringLiteral("account"));
    s.setSelectedSection(AppSection::assistant);
    EXPECT_EQ(pageName(detail), QStringLiteral("dictionary"));
    for (SidebarButton* row : sidebar.rows())
        EXPECT_FALSE(row->isSelected()) << toString(row->section()).toStdString();
    // Capture without the logging mode is not reachable either.
    s.setSelectedSection(AppSection::capture);
    EXPECT_EQ(pageName(detail), QStringLiteral("dictionary"));
}

// Runs each filter over a dictionary and compares the cards, the empty state and the source icons.
// A case with an empty `empty` text expects cards and no empty state; the others expect no cards
// and a title that depends on the filter.
TEST_F(ShellViews, DictionaryFiltersAndEmptyStates)
{
    struct Case {
        const char* name;
        QList<DictionaryEntry> dictionary;
        DictionaryView::Filter filter;
        QStringList shown;
        QString empty;
    };
    const QList<DictionaryEntry> mixed {
        entry(QStringLiteral("manual"), DictionaryEntrySource::manual),
        entry(QStringLiteral("correction"), DictionaryEntrySource::correction),
        entry(QStringLiteral("imported"), DictionaryEntrySource::imported),
        entry(QStringLiteral("inferred"), DictionaryEntrySource::inferred),
    };
    const QList<DictionaryEntry> manualOnly {entry(QStringLiteral("manual"), DictionaryEntrySource::manual)};
    const Case cases[] = {
        {"all of a mixed dictionary", mixed, DictionaryView::Filter::all,
         {QStringLiteral("manual"), QStringLiteral("correction"), QStringLiteral("imported"), QStringLiteral("inferred")}, {}},
        {"every learnt source is automatic", mixed, DictionaryView::Filter::automatic,
         {QStringLiteral("correction"), QStringLiteral("imported"), QStringLiteral("inferred")}, {}},
        {"manual", mixed, DictionaryView::Filter::manual, {QStringLiteral("manual")}, {}},
        {"empty dictionary", {}, DictionaryView::Filter::all, {}, QStringLiteral("还没有词条")},
        {"no automatic entry", manualOnly, DictionaryView::Filter::automatic, {}, QStringLiteral("还没有自动词条")},
        {"no manual entry", {}, DictionaryView::Filter::manual, {}, QStringLiteral("还没有手动词条")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frees the store of the previous case. The page built on that store was local to the
        // previous iteration, so it is already gone.
        AssistantStore& s = makeStore(c.dictionary);
        DictionaryView page(s);
        page.resize(900, 700);
        page.show();
        page.setFilter(c.filter);
        QStringList terms;
        for (DictionaryCard* card : page.cards())
            terms.append(card->termLabel()->text());
        // In the store's order, whatever it is.
        QStringList expected;
        // Takes the order from the store and the membership from the case, so the test does not
        // depend on how entries made at nearly the same moment are sorted.
        for (const DictionaryEntry& e : s.filteredDictionary()) {
            if (c.shown.contains(e.term))
                expected.append(e.term);
        }
        // Without this check, a term missing from the store's list would drop out of `expected`
        // too, and the comparison below could still pass.
        EXPECT_EQ(expected.size(), c.shown.size());
        EXPECT_EQ(terms, expected);
        EXPECT_EQ(page.emptyState()->isHidden(), c.empty.isEmpty());
        if (!c.empty.isEmpty()) {
            EXPECT_EQ(page.emptyState()->title(), c.empty);
        }
        for (DictionaryCard* card : page.cards()) {
            const bool automatic = card->entry().source != DictionaryEntrySource::manual;
            EXPECT_EQ(card->sourceIcon()->toolTip(), L10n::text(title(card->entry().source)));
            EXPECT_EQ(card->sourceIcon()->text(), automatic ? QStringLiteral("✦") : QStringLiteral("☝"));
        }
    }
}

// Follows one page through a series of changes and checks card pointers, not just texts: the same
// address means the card was kept, another one means it was rebuilt. The steps build on each
// other, so their order matters.
TEST_F(ShellViews, TheDictionaryGridBuildsCardsNearTheViewAndRebuildsOnlyWhatChanged)
{
    // Far more entries than a screen holds.
    QList<DictionaryEntry> dictionary;
    // One creation time for all, so the store's newest-first order keeps the list's order
    // however long the loop takes on a busy machine.
    const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-60);
    // 600 entries at three to a row make 200 rows. The bound of 120 cards below allows 40 of them.
    for (int i = 0; i < 600; ++i) {
        dictionary.append(entry(QStringLiteral("term%1").arg(i), DictionaryEntrySource::manual));
        dictionary.last().createdAt = created;
    }
    AssistantStore& s = makeStore(dictionary);
    DictionaryView page(s);
    page.resize(900, 700);
    EXPECT_TRUE(page.cards().isEmpty()) << "a page not shown builds no card";
    page.show();
    QCoreApplication::processEvents();
    DictionaryGrid& grid = *page.grid();
    const QList<DictionaryCard*> before = page.cards();
    ASSERT_FALSE(before.isEmpty());
    EXPECT_LT(before.size(), 120) << "only the rows near the view are built";
    EXPECT_EQ(grid.cardAt(0), before.first());
    EXPECT_EQ(grid.cardAt(599), nullptr);
    // Three to a row in the store's order, each at its row's top, 10 points between rows.
    for (qsizetype i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        // The built cards must be an unbroken run from index 0. This stops the test on a mismatch,
        // since the lines below compare neighbours by index.
        ASSERT_EQ(before.at(i), grid.cardAt(i));
        EXPECT_EQ(before.at(i)->termLabel()->text(), QStringLiteral("term%1").arg(i));
        const QRect cell = before.at(i)->geometry();
        // `QRect::right()` is the last column inside the cell, hence the extra 1. A cell from 0 to
        // 279 puts the next one at 279 + 1 + 10 = 290.
        if (i % 3) {
            const QRect left = before.at(i - 1)->geometry();
            EXPECT_EQ(cell.top(), left.top());
            EXPECT_EQ(cell.left(), left.right() + 1 + 10);
        } else if (i >= 3) {
            // At least 10 points and not exactly 10: the row above may be taller than its first
            // card when a neighbour needs more height.
            EXPECT_GE(cell.top(), before.at(i - 3)->geometry().bottom() + 1 + 10);
        }
    }
    const auto cardsOf = [&](const QList<DictionaryCard*>& cards) {
        QHash<QUuid, DictionaryCard*> byEntry;
        for (DictionaryCard* card : cards)
            byEntry.insert(card->entry().id, card);
        return byEntry;
    };
    // The cards that were not there before.
    const auto newCards = [&](const QList<DictionaryCard*>& earlier) {
        const QHash<QUuid, DictionaryCard*> kept = cardsOf(earlier);
        QStringList built;
        for (DictionaryCard* card : page.cards()) {
            if (kept.value(card->entry().id) != card)
                built.append(card->termLabel()->text());
        }
        return built;
    };

    // A change elsewhere in the snapshot, as each dictation makes, keeps every card.
    AssistantSnapshot snapshot = s.snapshot();
    snapshot.notes.append(AssistantNote {});
    s.setSnapshot(snapshot);
    EXPECT_EQ(page.cards(), before);

    struct Case {
        const char* name;
        std::function<void(AssistantSnapshot&)> change;
        QStringList built;
    };
    const Case cases[] = {
        {"an edited entry gets the one new card",
         [](AssistantSnapshot& snapshot) { snapshot.userDictionary[4].term = QStringLiteral("edited"); },
         {QStringLiteral("edited")}},
        {"a term added at the end, far from the view, builds nothing",
         [](AssistantSnapshot& snapshot) {
             snapshot.userDictionary.append(entry(QStringLiteral("Kestrel"), DictionaryEntrySource::manual));
             // Sharing the creation time of the others keeps this entry behind them in the store's
             // order. It becomes index 600, far below the rows in view.
             snapshot.userDictionary.last().createdAt = snapshot.userDictionary.first().createdAt;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<DictionaryCard*> earlier = page.cards();
        // Reads the store again so that this case adds to the previous change instead of undoing
        // it.
        snapshot = s.snapshot();
        c.change(snapshot);
        s.setSnapshot(snapshot);
        QCoreApplication::processEvents();
        EXPECT_EQ(newCards(earlier), c.built);
    }

    // Deleting the first entry moves every card one cell back: the cards are kept and
    // moved, and only a row coming into the view's reach may be built.
    const QList<DictionaryCard*> beforeDelete = page.cards();
    // The positions are copied before the deletion, because the cards themselves are about to
    // move.
    QList<QRect> cells;
    for (int i = 0; i < 6; ++i)
        cells.append(grid.cardAt(i)->geometry());
    s.deleteDictionaryEntry(grid.cardAt(0)->entry());
    QCoreApplication::processEvents();
    // Three is one full row: the most that may come into reach when everything shifts by a single
    // cell.
    EXPECT_LE(newCards(beforeDelete).size(), 3);
    for (int i = 0; i < 6; ++i) {
        // The old card 1 must now be card 0 and sit in the old cell 0, and so on for the first
        // six, which covers the wrap from the second row up to the first.
        EXPECT_EQ(grid.cardAt(i), beforeDelete.at(i + 1)) << i;
        EXPECT_EQ(grid.cardAt(i)->geometry(), cells.at(i)) << i;
    }

    // Scrolling to the end builds the last rows; cards far above are hidden but kept.
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    // Building the last rows can change the height of the content and so the maximum; the second
    // call goes to the end as it then stands.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // 600 entries, one added and one deleted, leave 600, so the last index is 599.
    const qsizetype last = grid.entries().size() - 1;
    ASSERT_NE(grid.cardAt(last), nullptr);
    EXPECT_EQ(grid.cardAt(last)->termLabel()->text(), QStringLiteral("Kestrel"));
    EXPECT_FALSE(grid.cardAt(last)->isHidden());
    EXPECT_EQ(grid.cardAt(0), beforeDelete.at(1));
    EXPECT_TRUE(grid.cardAt(0)->isHidden());

    // A hidden page replaces a changed card only when it shows again.
    page.hide();
    snapshot = s.snapshot();
    snapshot.userDictionary.last().term = QStringLiteral("renamed");
    s.setSnapshot(snapshot);
    // The outdated card is dropped at once even though the page is hidden; its replacement waits
    // for the page to be shown. The index stays valid because a rename does not change the number
    // of entries.
    EXPECT_EQ(grid.cardAt(last), nullptr);
    page.show();
    QCoreApplication::processEvents();
    ASSERT_NE(grid.cardAt(last), nullptr);
    EXPECT_EQ(grid.cardAt(last)->termLabel()->text(), QStringLiteral("renamed"));
}

TEST_F(ShellViews, TheAddFieldStaysPutWhileTermsAreAdded)
{
    // The page's column used to take the width of its cards, so the toolbar's
    // right-aligned add field moved when a second card widened the grid.
    AssistantStore& s = makeStore();
    DictionaryView page(s);
    page.resize(1000, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Lets pending layout finish, then gives the field's top left corner in page coordinates, so a
    // move of any container between the field and the page shows as well.
    const auto fieldPlace = [&] {
        QCoreApplication::processEvents();
        return page.termField()->mapTo(&page, QPoint(0, 0));
    };
    const QPoint empty = fieldPlace();
    for (const QString& term : {QStringLiteral("Orvane"), QStringLiteral("Kestrel"), QStringLiteral("Vocari"),
                                QStringLiteral("Lumen")}) {
        // Adds through the store and not by typing, so the growing grid is the one thing that
        // could move the field.
        s.setManualDictionaryTerm(term);
        s.addDictionaryTerm();
        SCOPED_TRACE(page.cards().size());
        EXPECT_EQ(fieldPlace(), empty);
    }
}

TEST_F(ShellViews, AddingAndDeletingTermsGoThroughTheStore)
{
    AssistantStore& s = makeStore({entry(QStringLiteral("Orvane"), DictionaryEntrySource::manual)});
    DictionaryView page(s);
    page.resize(900, 700);
    page.show();
    page.setFilter(DictionaryView::Filter::manual);
    EXPECT_FALSE(page.addButton()->isEnabled());

    // Spaces reach the store as typed but do not enable the button, and Return must not get round
    // that: the dictionary stays at one entry.
    QTest::keyClicks(page.termField(), QStringLiteral("   "));
    EXPECT_EQ(s.manualDictionaryTerm(), QStringLiteral("   "));
    EXPECT_FALSE(page.addButton()->isEnabled());
    QTest::keyClick(page.termField(), Qt::Key_Return);
    EXPECT_EQ(s.filteredDictionary().size(), 1);

    // The refused spaces are still in the field, so they have to be removed before the next term
    // is typed.
    page.termField()->clear();
    QTest::keyClicks(page.termField(), QStringLiteral("Kestrel"));
    EXPECT_TRUE(page.addButton()->isEnabled());
    QTest::keyClick(page.termField(), Qt::Key_Return);
    ASSERT_EQ(page.cards().size(), 2);
    EXPECT_EQ(page.cards().last()->termLabel()->text(), QStringLiteral("Kestrel"));
    EXPECT_TRUE(page.termField()->text().isEmpty());

    QTest::keyClicks(page.termField(), QStringLiteral("Vocari"));
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    ASSERT_EQ(page.cards().size(), 3);

    // A refused duplicate clears the field too, with the store's message.
    QTest::keyClicks(page.termField(), QStringLiteral("orvane"));
    QTest::keyClick(page.termField(), Qt::Key_Return);
    EXPECT_EQ(page.cards().size(), 3);
    EXPECT_TRUE(page.termField()->text().isEmpty());
    EXPECT_EQ(s.lastCaptureMessage(), std::optional<QString>(QStringLiteral("这个词条已经在当前词典里了。")));

    QTest::mouseClick(page.cards().first()->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(page.cards().size(), 2);
    EXPECT_EQ(page.cards().first()->termLabel()->text(), QStringLiteral("Kestrel"));
    // The remaining terms are both manual, so the automatic filter has nothing to show and the
    // empty state appears.
    page.setFilter(DictionaryView::Filter::automatic);
    EXPECT_FALSE(page.emptyState()->isHidden());
}
