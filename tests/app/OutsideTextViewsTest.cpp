/*
 * Puts one hostile string into a table of views, then checks the widgets for rendered markup and a
 * watched picture for being opened. The fixture owns the store and the collaborators that the
 * views borrow. The cases share that one store, so snapshot and logging changes made for one view
 * are still there for the next. The loop builds a view, lets its events run, inspects it, shows
 * everything it has and compares the watch's count with the one taken before the view existed.
 */
#include "app/SidebarView.h"
#include "chat/messages/ChatMessageBubble.h"
#include "chat/messages/ChatTransientAssistantBubble.h"
#include "chat/messages/ChatViewServices.h"
#include "configuration/AppBuildMetadata.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "dictionary/DictionaryView.h"
#include "diagnostics/DiagnosticLogging.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "store/AssistantStore.h"
#include "support/IdleCaptureVoice.h"
#include "support/CapturedLog.h"
#include "support/OutsideTextAudit.h"
#include "support/TempDataRoot.h"
#include "timeline/CaptureTimelineView.h"
#include "timeline/CaptureVoiceInput.h"
#include "timeline/IntentTrainingFeedbackStrip.h"
#include "timeline/LocalScreenshotCache.h"
#include "timeline/TimelineWindow.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Terms learnt from other applications, answers, dictations, window and file names reach
// the views from outside. Markup in them is shown as written: no label or tooltip renders
// it, and no view opens the file an image in it names.

namespace {

class OutsideTextViews : public ::testing::Test {
protected:
    // Runs once before the first fixture is constructed, so select() in the constructor already
    // works on simulated defaults.
    static void SetUpTestSuite()
    {
        InterfaceLanguagePreferences::useDefaultsForShared(std::make_shared<SimulatedUserDefaults>());
    }

    OutsideTextViews()
    {
        InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
        // The logging switch is static and outlives a test, so it is set to off on the way in and
        // again on the way out.
        DiagnosticLogging::setEnabled(false);
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
    }
    ~OutsideTextViews() override
    {
        // The toggle flips the state, hence the check first: the timeline case leaves logging on,
        // and an unconditional toggle would turn it on where it was off.
        if (store->diagnosticLoggingEnabled())
            store->toggleDiagnosticLogging();
        DiagnosticLogging::setEnabled(false);
    }

    // A picture in the test's own folder that no view may open.
    QString picture()
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QString path = root.filePath(QStringLiteral("secret.png"));
        // An ASSERT macro returns without a value and would not compile in a function that returns
        // a string, so a failed write is reported and the test goes on.
        EXPECT_TRUE(PrivateFiles::writeAtomically(path, bytes));
        return path;
    }

    // Changes a copy and hands it back whole, so whatever the callback leaves alone keeps its
    // value from earlier cases.
    void setSnapshot(const std::function<void(AssistantSnapshot&)>& change)
    {
        AssistantSnapshot snapshot = store->snapshot();
        change(snapshot);
        store->setSnapshot(snapshot);
    }

    ChatViewServices chatServices() { return {.pasteboard = &pasteboard}; }

    CapturedLog log;
    TempDataRoot root;
    IdleCaptureVoice voice;
    SimulatedPasteboard pasteboard;
    LocalScreenshotCache cache;
    // Declared last and therefore destroyed first, while the data root whose services it was given
    // still exists.
    std::unique_ptr<AssistantStore> store;
};

// The entry is already confirmed, so the manual and the inferred term differ in source and text
// alone.
DictionaryEntry term(const QString& text, DictionaryEntrySource source)
{
    DictionaryEntry entry;
    entry.term = text;
    entry.source = source;
    entry.confirmationStatus = ConfirmationStatus::confirmed;
    return entry;
}

} // namespace

// Each view is built around the same hostile text where outside text goes in; every
// label and tooltip it shows is then painted and popped up.
TEST_F(OutsideTextViews, MarkupFromOutsideIsShownAsWrittenAndNeverOpensAFile)
{
    // The picture is written before the watch starts, so the test's own write is not counted as an
    // opening.
    const QString path = picture();
    outsidetext::OpenWatch watch(path);
    // With a watch that does not run, the event count would stay the same whatever a view did, and
    // the comparison in the loop would prove nothing.
    ASSERT_TRUE(watch.watching());
    const QString hostile = outsidetext::hostile(path);

    struct Case {
        const char* name;
        // Deferred so that a view is built inside the loop, after the event count for its case was
        // taken.
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const QList<Case> cases {
        {"the dictionary page", [&] {
             setSnapshot([&](AssistantSnapshot& s) {
                 // The suffix keeps the two terms distinct while the second still contains the
                 // whole hostile string.
                 s.userDictionary = {term(hostile, DictionaryEntrySource::manual), term(hostile + QStringLiteral("2"), DictionaryEntrySource::inferred)};
             });
             auto page = std::make_unique<DictionaryView>(*store);
             page->resize(900, 700);
             page->show();
             return page;
         }},
        {"the capture timeline with its details", [&] {
             // Toggled only when off, since a second toggle would switch it off again. It stays on
             // for the cases that follow.
             if (!store->diagnosticLoggingEnabled())
                 store->toggleDiagnosticLogging();
             setSnapshot([&](AssistantSnapshot& s) {
                 AssistantNote request = AssistantNote::make({.text = hostile, .role = NoteRole::user});
                 // The added word makes the original differ from the note's text, so the two
                 // cannot pass for the same transcript.
                 request.originalTranscriptionText = hostile + QStringLiteral(" 原文");
                 request.transcriptionProvider = QStringLiteral("doubao");
                 request.transcriptionPolishingStatus = QStringLiteral("failed");
                 request.transcriptionPolishingDetail = hostile;
                 request.transcriptionPolishingInputText = hostile;
                 request.transcriptionPolishingOutputText = hostile;
                 request.dictionaryReviewLogs = {hostile};
                 AssistantNote answer = AssistantNote::make({.text = hostile, .role = NoteRole::assistant});
                 s.notes = {request, answer};
             });
             auto view = std::make_unique<CaptureTimelineView>(
                 CaptureServices {*store, voice, pasteboard, log.logger(), cache, {}, {}}, AppSection::capture);
             view->resize(900, 700);
             view->show();
             // The revision is computed from the notes in the store, so the snapshot has to be set
             // before this.
             view->setRevision(timelineRevision(store->timelineNotes(AppSection::capture)));
             return view;
         }},
        {"the intent feedback strip", [&] {
             IntentTrainingSample sample;
             sample.rawText = hostile;
             sample.predictedPrimaryMode = IntentTrainingFeedbackStrip::dictation;
             // The callbacks do nothing, as the test shows the strip without answering it.
             auto strip = std::make_unique<IntentTrainingFeedbackStrip>(sample, [](const QString&) {}, [] {});
             strip->show();
             return strip;
         }},
        {"a chat answer", [&] {
             auto bubble = std::make_unique<ChatMessageBubble>(chatServices(), AssistantNote::make({.text = hostile, .role = NoteRole::assistant}), false, 360);
             bubble->show();
             return bubble;
         }},
        {"a chat request", [&] {
             auto bubble = std::make_unique<ChatMessageBubble>(chatServices(), AssistantNote::make({.text = hostile, .role = NoteRole::user}), false, 360);
             // Same bubble class as the answer above; the role is what differs.
             bubble->show();
             return bubble;
         }},
        {"a failed pending answer", [&] {
             // This bubble takes the text directly and not through a note, so the string enters by
             // another way.
             auto bubble = std::make_unique<ChatTransientAssistantBubble>(chatServices(), hostile, ChatTransientAssistantBubble::State::error);
             bubble->show();
             return bubble;
         }},
        {"the sidebar's build line", [&] {
             AppBuildMetadata metadata;
             metadata.buildLabel = hostile;
             metadata.sourceDirectory = hostile;
             auto sidebar = std::make_unique<SidebarView>(*store, metadata, *root.services().clock);
             sidebar->show();
             return sidebar;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The watch counts across all cases, so each is measured from its own start: if the count
        // is 2 here, it must still be 2 at the end.
        const int opened = watch.events();
        QElapsedTimer elapsed;
        elapsed.start();
        // Owned by the iteration, so the view is gone before the next case changes the store it
        // refers to.
        const std::unique_ptr<QWidget> view = c.make();
        // Lets posted events, such as delayed layout, run before the labels are inspected.
        QCoreApplication::processEvents();
        const QStringList rendered = outsidetext::markupShown(view.get());
        EXPECT_TRUE(rendered.isEmpty()) << rendered.join(QLatin1Char('\n')).toStdString();
        // Guards against an empty pass: a view that dropped the text would show no markup either.
        EXPECT_GE(outsidetext::shownAsWritten(view.get(), hostile), 1);
        outsidetext::showEverything(view.get());
        // Compared after everything was painted and popped up, because an image might be loaded
        // only then. The checks are EXPECTs, so a failing view does not keep the later ones from
        // being tested.
        EXPECT_EQ(watch.events(), opened);
        EXPECT_LT(elapsed.elapsed(), 10000);
    }
}
