/*
 * Drives the capture page's timeline over a store in a temporary folder and checks which notes it
 * shows, in what order, when it rebuilds and what it loads. Notes enter the store as a whole
 * snapshot; a revision computed from them is handed to the view, which goes back to its newest
 * page only when that number has changed. The paging arithmetic, the order and the revision are
 * also tested without a view. Bubbles are built, scrolled to and given thumbnails over several
 * turns of the event loop, so those tests wait for a state before they compare.
 */
#include "configuration/InterfaceLanguagePreferences.h"
#include "diagnostics/DiagnosticLogging.h"
#include "model/assistant/AssistantNote.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "store/AssistantStore.h"
#include "support/IdleCaptureVoice.h"
#include "support/CapturedLog.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "timeline/CachedScreenshotView.h"
#include "timeline/CaptureTimelineBubble.h"
#include "timeline/CaptureTimelineView.h"
#include "timeline/CaptureVoiceInput.h"
#include "timeline/LocalScreenshotCache.h"
#include "timeline/TimelineWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

// The timeline's page window, its order and the revision that tells it to rebuild.

using namespace std::chrono_literals;

namespace {

class CaptureTimeline : public ::testing::Test {
protected:
    // Puts simulated defaults behind the shared preferences once, before the fixture's constructor
    // first selects a language.
    static void SetUpTestSuite()
    {
        InterfaceLanguagePreferences::useDefaultsForShared(std::make_shared<SimulatedUserDefaults>());
    }

    CaptureTimeline()
    {
        InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
    }

    // Replaces the stored notes with ones numbered from 1 and one second apart, so number order is
    // time order: with 150 notes, the newest page of 100 starts at "note 51".
    void setNotes(int count, const QDateTime& start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC))
    {
        AssistantSnapshot snapshot = store->snapshot();
        snapshot.notes.clear();
        for (int i = 0; i < count; ++i)
            snapshot.notes.append(AssistantNote::make(
                {.text = QStringLiteral("note %1").arg(i + 1), .role = NoteRole::user, .createdAt = start.addSecs(i)}));
        store->setSnapshot(snapshot);
    }

    // Computed from what the store holds at this moment, so it has to be asked for again after
    // each setSnapshot.
    size_t revision() const { return timelineRevision(store->timelineNotes(AppSection::capture)); }

    // A second call destroys the earlier view, so references, bubbles and buttons taken from that
    // one must not be used afterwards.
    CaptureTimelineView& makeTimeline()
    {
        view = std::make_unique<CaptureTimelineView>(
            CaptureServices {*store, voice, pasteboard, log.logger(), cache, {}, {}}, AppSection::capture);
        // A fixed size, set before the first page is made, because what counts as near the visible
        // area depends on the viewport.
        view->resize(800, 600);
        view->show();
        view->setRevision(revision());
        return *view;
    }

    QStringList shownTexts() const
    {
        // Reads the note behind each bubble and not its label, so the result is complete even
        // while some bubbles are not built yet.
        QStringList texts;
        for (CaptureTimelineBubble* bubble : view->bubbles())
            texts.append(bubble->note().text);
        return texts;
    }

    // The order of the members matters: they are destroyed from the last to the first, so the view
    // goes before the store and services it was built with, and the store before its temporary
    // folder.
    CapturedLog log;
    TempDataRoot root;
    IdleCaptureVoice voice;
    SimulatedPasteboard pasteboard;
    LocalScreenshotCache cache;
    std::unique_ptr<AssistantStore> store;
    std::unique_ptr<CaptureTimelineView> view;
};

} // namespace

TEST_F(CaptureTimeline, TheWindowPagesBackInHundredsAndKeepsTheOldestNote)
{
    struct Case {
        int count;
        // The window after 0, 1, 2 and 3 presses of the older button (those offered).
        QList<TimelineWindow> windows;
    };
    // The four numbers are the first note, the end (not included), the older notes left and the
    // newer notes passed. For 250 notes the pages are 150 to 250, 50 to 150 and 0 to 50; the last
    // one is short and is not filled up with notes already shown.
    const Case cases[] = {
        {0, {{0, 0, 0, 0}}},
        {100, {{0, 100, 0, 0}}},
        {101, {{1, 101, 1, 0}, {0, 1, 0, 100}}},
        {150, {{50, 150, 50, 0}, {0, 50, 0, 100}}},
        {250, {{150, 250, 150, 0}, {50, 150, 50, 100}, {0, 50, 0, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Counts the newest notes that are skipped, so 0 is the newest page.
        int offset = 0;
        for (qsizetype press = 0; press < c.windows.size(); ++press) {
            const TimelineWindow window = TimelineWindow::of(c.count, offset);
            EXPECT_EQ(window, c.windows.at(press)) << "after " << press << " presses";
            // One press adds 100, held at count - 1. With 250 notes the offset runs 0, 100, 200
            // and then 249, not 300.
            offset = TimelineWindow::olderOffset(c.count, offset);
            EXPECT_LE(offset, std::max(c.count - 1, 0));
        }
    }
    // Pressing on past the oldest page never moves beyond n - 1.
    EXPECT_EQ(TimelineWindow::olderOffset(250, 200), 249);
    // Without notes, count - 1 would be -1; the offset has to stay at 0.
    EXPECT_EQ(TimelineWindow::olderOffset(0, 0), 0);
}

TEST_F(CaptureTimeline, TheViewShowsTheWindowWithItsButtonCounts)
{
    setNotes(150);
    CaptureTimelineView& timeline = makeTimeline();
    ASSERT_EQ(timeline.bubbles().size(), 100);
    EXPECT_EQ(timeline.bubbles().constFirst()->note().text, QStringLiteral("note 51"));
    ASSERT_NE(timeline.olderButton(), nullptr);
    EXPECT_EQ(timeline.olderButton()->text(), QStringLiteral("加载更早记录（还有 50 条）"));
    EXPECT_EQ(timeline.newerButton(), nullptr);

    // Paging changes which buttons exist, so they are asked for again after each click instead of
    // being kept.
    timeline.olderButton()->click();
    EXPECT_EQ(shownTexts().size(), 50);
    EXPECT_EQ(shownTexts().constLast(), QStringLiteral("note 50"));
    EXPECT_EQ(timeline.olderButton(), nullptr);
    ASSERT_NE(timeline.newerButton(), nullptr);
    EXPECT_EQ(timeline.newerButton()->text(), QStringLiteral("回到最新记录（100 条）"));
    // The top of the newly shown page comes into view.
    EXPECT_TRUE(waitUntil([&] { return timeline.scrollArea()->verticalScrollBar()->value() <= 30; }));

    timeline.newerButton()->click();
    EXPECT_EQ(shownTexts().constLast(), QStringLiteral("note 150"));
    // Before the new page is laid out, value and maximum may both be 0 and would pass for the
    // bottom; the check for a maximum above 0 rules that out.
    QScrollBar* bar = timeline.scrollArea()->verticalScrollBar();
    EXPECT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
}

TEST_F(CaptureTimeline, NotesOfTheSameTimeKeepTheStoresOrder)
{
    const QDateTime same(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    AssistantSnapshot snapshot = store->snapshot();
    // Neither ascending nor descending, so a tie broken by text would change the order.
    for (const char* text : {"b", "a", "c"})
        snapshot.notes.append(AssistantNote::make({.text = QString::fromLatin1(text), .createdAt = same}));
    // Appended last although it is the oldest, so only sorting by time can bring it to the front.
    snapshot.notes.append(AssistantNote::make({.text = QStringLiteral("earlier"), .createdAt = same.addSecs(-5)}));
    store->setSnapshot(snapshot);
    QStringList order;
    for (const AssistantNote& note : timelineNotesInOrder(*store, AppSection::capture))
        order.append(note.text);
    QStringList stored;
    for (const AssistantNote& note : store->timelineNotes(AppSection::capture))
        stored.append(note.text);
    // The expected order comes from the store's own list, not from the order of insertion; the
    // older note is taken out here and put in front for the comparison.
    stored.removeAll(QStringLiteral("earlier"));
    EXPECT_EQ(order, QStringList {QStringLiteral("earlier")} + stored);
}

TEST_F(CaptureTimeline, TheRevisionFollowsOnlyWhatTheTimelineDraws)
{
    QList<AssistantNote> notes;
    for (int i = 0; i < 3; ++i)
        notes.append(AssistantNote::make({.text = QStringLiteral("note %1").arg(i)}));
    const QDateTime captured(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    // Only the last note has an assembly, so the table can both add one to a note without and
    // change the time of an existing one.
    notes[2].modelRequestAssembly = ModelRequestAssemblySnapshot {.capturedAt = captured};
    struct Case {
        const char* change;
        std::function<void(QList<AssistantNote>&)> edit;
        bool moves;
    };
    // An empty screenshot path differs from none, and so does an empty assembly. The three rows
    // that must not move the revision change data the timeline does not draw; if they did, each
    // would throw the reader back to the newest page.
    const Case cases[] = {
        {"text", [](QList<AssistantNote>& n) { n[1].text += QStringLiteral("!"); }, true},
        {"screenshot path", [](QList<AssistantNote>& n) { n[1].screenshotPath = QStringLiteral("/tmp/x.png"); }, true},
        {"empty screenshot path", [](QList<AssistantNote>& n) { n[1].screenshotPath = QString(); }, true},
        {"new assembly", [](QList<AssistantNote>& n) { n[1].modelRequestAssembly = ModelRequestAssemblySnapshot {}; }, true},
        {"assembly time", [](QList<AssistantNote>& n) { n[2].modelRequestAssembly->capturedAt = n[2].modelRequestAssembly->capturedAt.addMSecs(1); }, true},
        {"diary length", [](QList<AssistantNote>& n) { n[1].dictionaryReviewLogs.append(QStringLiteral("line")); }, true},
        {"another note", [](QList<AssistantNote>& n) { n.append(AssistantNote::make({})); }, true},
        {"order", [](QList<AssistantNote>& n) { n.swapItemsAt(0, 1); }, true},
        {"metrics", [](QList<AssistantNote>& n) { n[1].transcriptionTimeToTextMs = 900; }, false},
        {"polishing texts", [](QList<AssistantNote>& n) { n[1].transcriptionPolishingOutputText = QStringLiteral("x"); }, false},
        {"assembly content", [](QList<AssistantNote>& n) { n[2].modelRequestAssembly->model = QStringLiteral("m"); }, false},
    };
    const size_t before = timelineRevision(notes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        QList<AssistantNote> edited = notes;
        c.edit(edited);
        EXPECT_EQ(timelineRevision(edited) != before, c.moves);
    }
}

TEST_F(CaptureTimeline, ANewRevisionReturnsToTheNewestPageAndTheSameOneChangesNothing)
{
    setNotes(250);
    CaptureTimelineView& timeline = makeTimeline();
    // Leaves the newest page first, because the reset shows only as the offset falling from 100 to
    // 0.
    timeline.showOlder();
    ASSERT_EQ(timeline.newerNoteOffset(), 100);
    timeline.setRevision(revision());
    EXPECT_EQ(timeline.newerNoteOffset(), 100);

    AssistantSnapshot snapshot = store->snapshot();
    // A metric is not part of the revision, so storing it must leave the reader on the older page.
    snapshot.notes[10].transcriptionTimeToTextMs = 5;
    store->setSnapshot(snapshot);
    timeline.setRevision(revision());
    EXPECT_EQ(timeline.newerNoteOffset(), 100);

    snapshot.notes[10].text = QStringLiteral("edited");
    store->setSnapshot(snapshot);
    timeline.setRevision(revision());
    EXPECT_EQ(timeline.newerNoteOffset(), 0);
    EXPECT_EQ(shownTexts().constLast(), QStringLiteral("note 250"));
}

TEST_F(CaptureTimeline, ThumbnailsLoadOnlyNearTheVisibleArea)
{
    const QString path = root.filePath(QStringLiteral("shot.png"));
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(Qt::gray);
    image.save(path, "PNG");
    AssistantSnapshot snapshot = store->snapshot();
    const QDateTime start(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    // 160 notes make a full page of 100 and an older one of 60, both taller than the view.
    for (int i = 0; i < 160; ++i)
        snapshot.notes.append(AssistantNote::make({.text = QStringLiteral("n%1").arg(i), .role = NoteRole::user,
                                                   .screenshotPath = path, .createdAt = start.addSecs(i)}));
    store->setSnapshot(snapshot);
    // A bubble not built yet has no thumbnail to load.
    const auto requested = [](const CaptureTimelineBubble* bubble) {
        return bubble->thumbnail() && bubble->thumbnail()->loadRequested();
    };
    CaptureTimelineView& timeline = makeTimeline();
    ASSERT_TRUE(waitUntil([&] { return requested(timeline.bubbles().constLast()); }));
    // The negative check below means something only now: a bubble that is not built has no
    // thumbnail and would pass it anyway.
    ASSERT_TRUE(waitUntil([&] { return timeline.allBuilt(); }));
    EXPECT_FALSE(requested(timeline.bubbles().constFirst()));
    // The request is expected as a direct result of the scroll, hence no waiting before the next
    // check.
    timeline.scrollArea()->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(requested(timeline.bubbles().constFirst()));

    // A page further back opens at its top: only what is near there loads, not the notes
    // that seemed near while the new page was not laid out yet, nor those built later.
    timeline.showOlder();
    ASSERT_EQ(timeline.bubbles().size(), 60);
    ASSERT_TRUE(waitUntil([&] { return requested(timeline.bubbles().constFirst()); }));
    ASSERT_TRUE(waitUntil([&] { return timeline.allBuilt(); }));
    EXPECT_FALSE(requested(timeline.bubbles().constLast()));
}

// A page builds what is in view first and the rest while it shows: every note of it ends up
// in the page (readable over accessibility too), and what was in view stays where it was.
TEST_F(CaptureTimeline, APageBuildsEveryNoteWithoutMovingWhatIsInView)
{
    // Notes of two heights, so that estimates miss, most of them by too little.
    AssistantSnapshot snapshot = store->snapshot();
    const QDateTime start(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < 150; ++i) {
        // Repeats the line break 0 or 16 times in turn, so notes alternate between 1 and 17 lines.
        const QString text = QStringLiteral("note %1").arg(i + 1) + QString(i % 2 * 16, u'\n') + QStringLiteral("end");
        snapshot.notes.append(AssistantNote::make({.text = text, .role = NoteRole::user, .createdAt = start.addSecs(i)}));
    }
    store->setSnapshot(snapshot);
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older page, at its top" : "the newest page, at its bottom");
        CaptureTimelineView& timeline = makeTimeline();
        if (older)
            timeline.showOlder();
        QScrollBar* bar = timeline.scrollArea()->verticalScrollBar();
        // Taken once and used until the end: building is expected to fill these bubbles in place,
        // not to replace them.
        const QList<CaptureTimelineBubble*> bubbles = timeline.bubbles();
        CaptureTimelineBubble* inView = older ? bubbles.constFirst() : bubbles.constLast();
        ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && inView->isBuilt(); }));
        // Measured against the viewport and not the page, so growth above the note and an equal
        // move of the scroll bar cancel out.
        const auto placeInView = [&] { return inView->mapTo(timeline.scrollArea()->viewport(), QPoint(0, 0)).y(); };
        const QWidget* pageTop = timeline.scrollArea()->widget()->findChild<QWidget*>(QStringLiteral("timeline-page-top"));
        ASSERT_NE(pageTop, nullptr);
        ASSERT_TRUE(waitUntil([&] {
            // Waits for the opening scroll to finish. Requiring y() above 0 keeps a marker that
            // has not been placed yet from matching a bar still at 0.
            return older ? pageTop->y() > 0 && bar->value() == pageTop->y() : bar->value() == bar->maximum();
        }));
        // Recorded only after that scroll, which would otherwise count as a movement of the note.
        const int before = placeInView();

        ASSERT_TRUE(waitUntil([&] { return timeline.allBuilt(); }));
        EXPECT_EQ(placeInView(), before);
        EXPECT_EQ(older, bar->value() < bar->maximum());
        QStringList labelled;
        for (const CaptureTimelineBubble* bubble : bubbles) {
            const auto* text = bubble->findChild<QLabel*>(QStringLiteral("noteText"));
            // A missing or hidden label leaves an empty entry, so the comparison below shows which
            // note lacks its text.
            labelled.append(text && text->isVisibleTo(&timeline) ? text->text() : QString());
        }
        EXPECT_EQ(labelled, shownTexts());
    }
}

// A note's text can be selected once the pointer is over it (not before: a page of selectable
// labels would keep a text document for each).
TEST_F(CaptureTimeline, ANotesTextBecomesSelectableUnderThePointer)
{
    setNotes(1);
    CaptureTimelineView& timeline = makeTimeline();
    ASSERT_EQ(timeline.bubbles().size(), 1);
    auto* text = timeline.bubbles().at(0)->findChild<QLabel*>(QStringLiteral("noteText"));
    ASSERT_NE(text, nullptr);
    QEvent enter(QEvent::Enter);
    // Sent straight to the label, so no real pointer is needed; sendEvent returns after the event
    // is handled, and the flags can be read at once.
    QCoreApplication::sendEvent(text, &enter);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
}
