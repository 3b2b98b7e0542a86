/*
 * Drives the page through its buttons and slots and reads the outcome from the recorder's call
 * list, the inserted texts, the HUD model, the log and the store. The fixture builds the object
 * graph once per test, and makePage() lays a view over it. A test may call makePage() again: the
 * page is replaced while store, flow and log carry on, which is why some tests compare log counts
 * with ones taken beforehand. A dictation passes from the page through the bridge to the flow and
 * ends when the scripted inserter answers; settle() waits for that end.
 */
#include "VoiceFlowFakes.h"

#include "voice/AppHotKeyActionRouter.h"
#include "voice/CaptureVoiceBridge.h"
#include "voice/VoiceInputFlow.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/polishing/TranslationPreferences.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "platform/simulated/SimulatedMotionPreference.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "store/AssistantStore.h"
#include "support/CapturedLog.h"
#include "support/FastClock.h"
#include "support/LayoutAudit.h"
#include "app/MainWindowController.h"
#include "app/SidebarView.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "timeline/CaptureComposer.h"
#include "timeline/CaptureTimelineBubble.h"
#include "timeline/CaptureTimelineView.h"
#include "timeline/CaptureView.h"
#include "timeline/CopyFeedbackButton.h"
#include "timeline/IntentTrainingFeedbackStrip.h"
#include "timeline/LocalScreenshotCache.h"
#include "timeline/ModelRequestSheet.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QTest>

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

// The capture page over the real voice flow, with a scripted recorder, inserter and
// assistant, the simulated HUD and pasteboard and a store in a temporary folder.

using namespace std::chrono_literals;

namespace {

class CapturePage : public ::testing::Test {
protected:
    // The shared language preference belongs to the whole process. It gets simulated defaults
    // before the first fixture selects a language, so the tests don't work on the user's own
    // settings.
    static void SetUpTestSuite()
    {
        InterfaceLanguagePreferences::useDefaultsForShared(std::make_shared<SimulatedUserDefaults>());
    }

    CapturePage()
    {
        // The expected texts are Chinese, and the shared selection outlives a fixture, so it is
        // set anew for each test.
        InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
        PrivateFiles::ensureFolder(root.orvaneFolder());
        PrivateFiles::writeAtomically(root.orvaneFolder() + QStringLiteral("/openai-api-key.txt"), "sk-local");
        // The base URL leads to the loopback server, so a model request made from this
        // configuration stays on the machine.
        PrivateFiles::writeAtomically(root.orvaneFolder() + QStringLiteral("/openai-base-url.txt"), server.baseUrl().toUtf8());
        // With polishing off, the text the recorder is told to deliver reaches the inserter
        // unchanged, and tests can compare the two directly.
        VoiceTranscriptPolishingOverride.set(*root.services().userDefaults, false);
        screens->setScreens({{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)}});
        recorder.pin = {};
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
        // The HUD, and the flow below it, get raw pointers to members of this fixture. Those
        // members have to outlive both, which the destructor's order takes care of.
        hud = std::make_unique<VoiceHUDController>(VoiceHUDServices {
            .clock = clock.get(),
            .logger = &log.logger(),
            .timers = &HudTimers::eventLoop(),
            .audioCues = std::make_shared<SimulatedAudioCueSink>(),
            .screens = screens,
            .motion = std::make_shared<SimulatedMotionPreference>(),
            .escapeMonitor = std::make_shared<SimulatedEscapeMonitor>(),
        });
        VoiceInputFlowServices services;
        services.store = store.get();
        parts.fill(services);
        services.hud = hud.get();
        services.translation = &translation;
        services.isSignedIn = [] { return true; };
        services.showMainWindow = [](const QString&) {};
        services.configuration = AppConfiguration(root.services(), ZenuConfigurationContext(cloud));
        services.clock = clock.get();
        services.logger = &log.logger();
        services.network = &network;
        services.preparationCache = &cache;
        router = std::make_unique<AppHotKeyActionRouter>(*clock, log.logger());
        // The services are moved away here, so a collaborator has to be filled in above this line
        // to reach the flow.
        flow = std::make_unique<VoiceInputFlow>(std::move(services));
        flow->attach(*router);
        bridge = std::make_unique<CaptureVoiceBridge>(*flow, recorder, *hud, parts.harness);
    }

    ~CapturePage() override
    {
        // Users go before what they use: the page refers to the bridge, the bridge to the flow and
        // the HUD. The explicit reset also matters for submitGate: as the last member it would be
        // destroyed first, while a page could still be waiting on it.
        page.reset();
        bridge.reset();
        flow.reset();
        hud.reset();
        // The store offers a toggle here, not a setter, so the state is asked first; an
        // unconditional call would switch logging on after tests that never used it.
        if (store->diagnosticLoggingEnabled())
            store->toggleDiagnosticLogging();
    }

    // The cast is unchecked and holds as long as TempDataRoot supplies a SimulatedPasteboard.
    SimulatedPasteboard& pasteboard() { return static_cast<SimulatedPasteboard&>(*root.services().pasteboard); }

    // A further call destroys the former page, so references to it, its composer or its bubbles
    // are invalid afterwards. The new view is constructed before the old one goes, and both
    // briefly exist side by side.
    CaptureView& makePage(AppSection section = AppSection::capture)
    {
        CaptureServices services {*store, *bridge, pasteboard(), log.logger(), screenshots, [] { return QStringLiteral("Right Ctrl"); }, {}};
        services.submitAssistantTurn = [this](QString prompt, QList<QUrl> urls) { return heldSubmit(this, prompt, urls); };
        page = std::make_unique<CaptureView>(std::move(services), section);
        page->resize(900, 700);
        page->show();
        QApplication::setActiveWindow(page.get());
        return *page;
    }

    // A static coroutine that takes the fixture and the prompt as parameters: they are copied into
    // its frame and stay valid while it is suspended. Captures of a lambda that was itself the
    // coroutine would live only as long as the lambda object. The prompt is recorded before the
    // wait, so a test sees the request while it is still in flight.
    static QCoro::Task<> heldSubmit(CapturePage* test, QString prompt, QList<QUrl>)
    {
        test->submitted.append(prompt);
        co_await test->submitGate.future();
    }

    bool settle()
    {
        const bool done = waitUntil([this] { return flow->runningCompletions() == 0 && !recorder.transcribing; }, 10s);
        // A condition that is never true makes this a plain 20 ms wait for work that follows the
        // end of a completion. Its result is dropped; the return value tells whether the run
        // itself ended within ten seconds.
        waitUntil([] { return false; }, 20ms);
        return done;
    }

    // Takes the store's snapshot, appends the note and sets the whole snapshot back, so notes
    // added earlier stay in place.
    AssistantNote addNote(const QString& text, std::optional<NoteRole> role = NoteRole::user)
    {
        AssistantSnapshot snapshot = store->snapshot();
        AssistantNote note = AssistantNote::make({.text = text, .role = role});
        snapshot.notes.append(note);
        store->setSnapshot(snapshot);
        return note;
    }

    QPushButton* button(const char* name) { return page->findChild<QPushButton*>(QString::fromLatin1(name)); }

    CapturedLog log;
    TempDataRoot root;
    LoopbackHttpServer server;
    ZenuCloudSnapshotStore cloud;
    std::shared_ptr<FastClock> clock = std::make_shared<FastClock>(10);
    std::shared_ptr<SimulatedPointerScreens> screens = std::make_shared<SimulatedPointerScreens>();
    QNetworkAccessManager network;
    PolishingPreparationCache cache;
    // This initialiser and the next read root.services(), so root has to stay declared above them:
    // members are initialised in the order of declaration, not of use.
    TranslationPreferences translation {root.services().userDefaults};
    ScriptedFlowCollaborators parts {root.services(), Clock::system()};
    // References into parts, not objects of their own. What a test scripts on them is what the
    // flow sees, and parts has to be declared first.
    ScriptedRecorder& recorder = parts.recorder;
    ScriptedInserter& inserter = parts.inserter;
    LocalScreenshotCache screenshots;
    std::unique_ptr<AssistantStore> store;
    std::unique_ptr<VoiceHUDController> hud;
    std::unique_ptr<AppHotKeyActionRouter> router;
    std::unique_ptr<VoiceInputFlow> flow;
    std::unique_ptr<CaptureVoiceBridge> bridge;
    std::unique_ptr<CaptureView> page;
    QStringList submitted;
    QPromise<void> submitGate;
};

} // namespace

TEST_F(CapturePage, ASecondPressWhileTheRecorderStartsIsRefusedAndOneWhileTranscribingIsIgnored)
{
    CaptureView& view = makePage();
    // The recorder now stays in its starting state until the test calls started(), which holds
    // open the short moment a second press can fall into.
    recorder.startsAtOnce = false;
    view.toggleVoiceInput();
    ASSERT_TRUE(recorder.starting);
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceInput criticalSection entered reason=dictationMainWindow")).size(), 1);

    QTest::mouseClick(view.composer()->voiceButton(), Qt::LeftButton);
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceInput detailToggle ignored reason=recorder_starting")).size(), 1);
    EXPECT_EQ(parts.harness.duplicateStarts, 1);
    EXPECT_EQ(hud->model().notice(), QStringLiteral("麦克风正在启动..."));
    // Still one start: the second press was counted and answered with a notice but did not reach
    // the recorder.
    EXPECT_EQ(recorder.calls.count(QStringLiteral("start")), 1);

    recorder.started();
    // The flags are set by hand to reach the transcribing state without a stop, so the call list
    // holds nothing from the change itself.
    recorder.recording = false;
    recorder.transcribing = true;
    const QStringList before = recorder.calls;
    view.toggleVoiceInput();
    // Comparing the whole list rules out a stop or a cancel as well as another start.
    EXPECT_EQ(recorder.calls, before);
    recorder.transcribing = false;
}

// A dictation started here and stopped is pasted while the page's button waits: it is
// disabled until the paste is out, and a press that still comes is refused with the
// hot key's message: the recorder stays off and the first text lands alone.
TEST_F(CapturePage, TheVoiceButtonWaitsForTheRunBeforeItAndRefusesAStartMeanwhile)
{
    CaptureView& view = makePage();
    QPushButton* voice = view.composer()->voiceButton();
    recorder.said(QStringLiteral("第一句话"));
    view.toggleVoiceInput();
    ASSERT_TRUE(recorder.recording);
    view.toggleVoiceInput();
    // No result was queued in firstResults, so the insertion stays unanswered until complete()
    // further down. The text has been handed over, yet the run still counts as processing.
    ASSERT_TRUE(waitUntil([&] { return inserter.inserted.size() == 1; }));
    EXPECT_TRUE(flow->isProcessing());
    EXPECT_FALSE(voice->isEnabled());

    // A press that got through anyway, as the hot key's does.
    const qsizetype starts = recorder.calls.count(QStringLiteral("start"));
    // Calls the slot directly, because Qt delivers no click to a disabled button.
    view.toggleVoiceInput();
    EXPECT_EQ(recorder.calls.count(QStringLiteral("start")), starts);
    EXPECT_FALSE(recorder.recording || recorder.starting);
    EXPECT_EQ(hud->model().notice(), QStringLiteral("请先结束当前语音输入"));
    // The refusal adds its notice but must leave the phase alone, which still belongs to the first
    // run.
    EXPECT_EQ(hud->model().phase(), VoiceHUDModel::Phase::processing);
    EXPECT_EQ(log.linesWith(QStringLiteral("mainWindowVoice toggle ignored reason=completionRunning")).size(), 1);

    inserter.complete(TargetInsertionResult::dispatchedTo(QStringLiteral("A")));
    ASSERT_TRUE(settle());
    EXPECT_EQ(inserter.inserted, QStringList {QStringLiteral("第一句话")});
    EXPECT_TRUE(waitUntil([&] { return voice->isEnabled(); }));
    // Entering and leaving the critical section must balance. A refused press that had entered it
    // would leave the depth at 1 here.
    EXPECT_EQ(flow->criticalSection().depth(), 0);
}

// The recordings all start alike and the mode is changed, if at all, between start and stop. The
// assistant flow in the third case therefore shows that the mode is read at the second press, not
// the first.
TEST_F(CapturePage, StoppingRunsTheCompletionOfTheInputModeReadAtThePress)
{
    struct Case {
        std::optional<InputMode> modeAtStop;
        const char* flowName;
    };
    const Case cases[] = {
        {std::nullopt, "dictation"}, // the voice mode the page's start leaves
        {InputMode::idle, "dictation"},
        {InputMode::screenshotVoice, "assistantVoice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flowName);
        CaptureView& view = makePage();
        recorder.said(QStringLiteral("你好世界"));
        // The result is queued before the start, so the insertion completes by itself and settle()
        // can see the end.
        inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("A")));
        view.toggleVoiceInput();
        ASSERT_TRUE(recorder.recording);
        if (c.modeAtStop)
            store->setCurrentInputMode(*c.modeAtStop);
        // Two of the cases log the same flow name into one log, so the second would pass on the
        // first one's lines without this count. One run may log the name several times, hence the
        // check for more rather than for exactly one more.
        const qsizetype before = log.linesWith(QStringLiteral("flow=") + QString::fromLatin1(c.flowName)).size();
        view.toggleVoiceInput();
        ASSERT_TRUE(settle());
        EXPECT_GT(log.linesWith(QStringLiteral("flow=") + QString::fromLatin1(c.flowName)).size(), before);
        EXPECT_EQ(flow->criticalSection().depth(), 0);
    }
}

TEST_F(CapturePage, SavingDuringARecordingCompletesItAndOnlyThenRefocusesTheEditor)
{
    CaptureView& view = makePage();
    recorder.said(QStringLiteral("保存这句话"));
    // Transcription waits for release(), which leaves time to look at the focus between the save
    // and its completion.
    recorder.holdsTranscription = true;
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("A")));
    view.toggleVoiceInput();
    ASSERT_TRUE(recorder.recording);
    EXPECT_EQ(view.composer()->saveButton()->text(), QStringLiteral("⇧ 结束并保存"));
    EXPECT_EQ(view.composer()->voiceButton()->text(), QStringLiteral("停止语音"));
    // Moves the focus away from the editor first; otherwise the editor could hold it from the
    // start and the later check would prove nothing.
    view.composer()->clearButton()->setFocus();

    view.saveCurrentDraft();
    ASSERT_TRUE(waitUntil([&] { return recorder.transcribing; }));
    // The window's focus widget, whether or not the window is active.
    EXPECT_NE(view.focusWidget(), view.composer()->editor());
    recorder.release();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(waitUntil([&] { return view.focusWidget() == view.composer()->editor(); }));
    EXPECT_EQ(store->snapshot().notes.size(), 1);
}

// Goes through both ways of giving up a recording on one fixture. What may not happen afterwards
// is checked as closely as what must: no note, no insertion and no critical section left open.
TEST_F(CapturePage, CancellingFromTheHudOrClearingDuringARecordingLeavesNoTrace)
{
    for (const bool fromHud : {true, false}) {
        SCOPED_TRACE(fromHud ? "HUD cancel" : "clear button");
        CaptureView& view = makePage();
        recorder.said(QStringLiteral("不该留下"));
        store->setDraftText(QStringLiteral("草稿"));
        // The second round finds the first one's exit line in the log, so each round expects
        // exactly one more than it started with.
        const qsizetype exits = log.linesWith(QStringLiteral("voiceInput criticalSection exited reason=dictationMainWindowCancelled")).size();
        view.toggleVoiceInput();
        ASSERT_TRUE(recorder.recording);
        ASSERT_EQ(flow->criticalSection().depth(), 1);
        if (fromHud)
            hud->cancel();
        else
            QTest::mouseClick(view.composer()->clearButton(), Qt::LeftButton);
        EXPECT_FALSE(recorder.recording);
        EXPECT_FALSE(hud->isVisible());
        EXPECT_EQ(flow->criticalSection().depth(), 0);
        EXPECT_EQ(log.linesWith(QStringLiteral("voiceInput criticalSection exited reason=dictationMainWindowCancelled")).size(),
                  exits + 1);
        // The HUD's cancel keeps the typed draft apart from the dictation; clearing empties it.
        EXPECT_EQ(store->draftText(), fromHud ? QStringLiteral("草稿") : QString());
        // Absence can only be checked after a wait: a transcript or paste that slipped past the
        // cancel gets 50 ms to show up.
        waitUntil([] { return false; }, 50ms);
        EXPECT_TRUE(store->snapshot().notes.isEmpty());
        EXPECT_TRUE(inserter.inserted.isEmpty());
    }
    // With no dictation of its own running, clearing only resets the draft.
    CaptureView& view = makePage();
    store->setDraftText(QStringLiteral("草稿"));
    view.clearDraft();
    EXPECT_TRUE(store->draftText().isEmpty());
    EXPECT_EQ(flow->criticalSection().depth(), 0);
    // The depth could read 0 even after an end without a matching start; the log would show it.
    // The check covers the two rounds above as well.
    EXPECT_TRUE(log.linesWith(QStringLiteral("criticalSection end ignored")).isEmpty());
}

TEST_F(CapturePage, ATypedDraftIsSavedToTheHistoryAndABlankOneIsRefused)
{
    CaptureView& view = makePage();
    // Spaces and a line break count as empty: nothing can be saved and the placeholder stays,
    // although the draft is not an empty string.
    store->setDraftText(QStringLiteral(" \n "));
    EXPECT_FALSE(view.composer()->saveButton()->isEnabled());
    EXPECT_TRUE(view.composer()->placeholder()->isVisible());
    // The key name comes from the function makePage() hands to the page, so the hint follows the
    // configured key instead of a fixed text.
    EXPECT_EQ(view.composer()->placeholder()->text(), QStringLiteral("在这里输入，或直接按 Right Ctrl 开始说话…"));

    view.composer()->editor()->setPlainText(QStringLiteral("打字的记录"));
    EXPECT_EQ(store->draftText(), QStringLiteral("打字的记录"));
    ASSERT_TRUE(view.composer()->saveButton()->isEnabled());
    QTest::mouseClick(view.composer()->saveButton(), Qt::LeftButton);
    // The store has the note as soon as the click returns, while the timeline follows later and is
    // waited for.
    ASSERT_EQ(store->snapshot().notes.size(), 1);
    EXPECT_EQ(store->snapshot().notes.at(0).text, QStringLiteral("打字的记录"));
    ASSERT_TRUE(waitUntil([&] { return view.timeline()->bubbles().size() == 1; }));
    EXPECT_EQ(view.focusWidget(), view.composer()->editor());
}

TEST_F(CapturePage, TheAssistantSectionSendsATypedRequestOnceWhileItIsInFlight)
{
    CaptureView& view = makePage(AppSection::assistant);
    // The promise is started but not finished, so the request stays in flight until finish()
    // below.
    submitGate.start();
    store->setDraftText(QStringLiteral("  总结这个页面  "));
    view.saveCurrentDraft();
    view.saveCurrentDraft();
    // The prompt is sent without its surrounding spaces, and the second save adds no entry. The
    // draft in the store keeps its spaces meanwhile, as the check further down shows.
    EXPECT_EQ(submitted, QStringList {QStringLiteral("总结这个页面")});
    EXPECT_TRUE(view.isSubmitting());
    EXPECT_EQ(view.composer()->saveButton()->text(), QStringLiteral("⇧ 请求中…"));
    EXPECT_FALSE(view.composer()->voiceButton()->isEnabled());
    EXPECT_EQ(store->draftText(), QStringLiteral("  总结这个页面  "));

    submitGate.finish();
    // The coroutine behind the request may resume only once events run, so the end is waited for
    // rather than read at once.
    ASSERT_TRUE(waitUntil([&] { return !view.isSubmitting(); }));
    EXPECT_EQ(view.composer()->saveButton()->text(), QStringLiteral("⇧ 发送给 Assistant"));
}

TEST_F(CapturePage, CopyWritesTheTrimmedTextAndConfirmsOnlyWhatTheClipboardTook)
{
    // Seven characters, of which trimming leaves the three of "a b". The inner space stays, and
    // the log's length=3 counts the trimmed text.
    addNote(QStringLiteral("  a b \n"));
    CaptureView& view = makePage();
    ASSERT_TRUE(waitUntil([&] { return view.timeline()->bubbles().size() == 1; }));
    auto* copy = view.timeline()->bubbles().at(0)->findChild<CopyFeedbackButton*>();
    ASSERT_NE(copy, nullptr);

    // A refused write must show in both places: the button does not claim success and the log says
    // updated=false. The same button then has to work once writes are accepted again.
    pasteboard().setRefusesWrites(true);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_FALSE(copy->copied());
    EXPECT_FALSE(copy->text().contains(QStringLiteral("已复制")));
    EXPECT_EQ(log.linesWith(QStringLiteral("copy note updated=false length=3")).size(), 1);

    pasteboard().setRefusesWrites(false);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_TRUE(copy->text().contains(QStringLiteral("已复制")));
    ASSERT_FALSE(pasteboard().items().isEmpty());
    EXPECT_EQ(pasteboard().items().at(0).data(Pasteboard::textType), QByteArray("a b"));
    EXPECT_EQ(log.linesWith(QStringLiteral("copy note updated=true length=3")).size(), 1);
    EXPECT_TRUE(waitUntil([&] { return !copy->copied(); }, 5s));
}

TEST_F(CapturePage, DeletingANoteRemovesItFromTheStoreFile)
{
    addNote(QStringLiteral("留下"));
    addNote(QStringLiteral("删掉"));
    CaptureView& view = makePage();
    ASSERT_TRUE(waitUntil([&] { return view.timeline()->bubbles().size() == 2; }));
    CaptureTimelineBubble* doomed = nullptr;
    // Finds the bubble by its text, so the test doesn't depend on the order in which the timeline
    // lists the notes.
    for (CaptureTimelineBubble* bubble : view.timeline()->bubbles())
        doomed = bubble->note().text == QStringLiteral("删掉") ? bubble : doomed;
    ASSERT_NE(doomed, nullptr);
    auto* remove = doomed->findChild<QPushButton*>(QStringLiteral("deleteButton"));
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view.timeline()->bubbles().size() == 1; }));
    // The file may be written after the bubble is gone, so it is read again until it fits. The
    // note that stays is looked for too: an empty or half-written file would satisfy the check for
    // the deleted text alone. On failure the file's content is printed.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(root.orvaneFolder() + QStringLiteral("/store.json"));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray json = file.readAll();
        return json.contains("留下") && !json.contains("删掉");
    })) << TempDataRoot::readFile(root.orvaneFolder() + QStringLiteral("/store.json")).toStdString();
    EXPECT_EQ(view.timeline()->bubbles().at(0)->note().text, QStringLiteral("留下"));

}

TEST_F(CapturePage, BubblesSitByRoleAndShowTheRequestSheetWithOrWithoutASnapshot)
{
    if (!store->diagnosticLoggingEnabled())
        store->toggleDiagnosticLogging();
    ASSERT_TRUE(store->diagnosticLoggingEnabled());
    // The assistant section's notes: the timeline of that page mode.
    AssistantSnapshot snapshot = store->snapshot();
    // The notes are dated one second apart, which fixes their order in the timeline and lets the
    // checks below use positions 0, 1 and 2.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
    snapshot.notes.append(AssistantNote::make({.text = QStringLiteral("结果"), .role = NoteRole::assistant, .createdAt = start}));
    snapshot.notes.append(AssistantNote::make({.text = QStringLiteral("问题"), .role = NoteRole::user,
                                               .activity = NoteActivity::assistant, .createdAt = start.addSecs(1)}));
    AssistantNote withRequest = AssistantNote::make({.text = QStringLiteral("带请求"), .role = NoteRole::user,
                                                     .createdAt = start.addSecs(2)});
    ModelRequestAssemblySnapshot request;
    request.route = QStringLiteral("chat");
    request.model = QStringLiteral("gpt-test");
    request.contextImagePaths = {QStringLiteral("/a.png"), QStringLiteral("/b.png")};
    // A field that is not sent to the model and has no content: the sheet is expected to show it
    // as local only and empty.
    request.fields = {{.name = QStringLiteral("taskFrame.rawText"), .sentToModel = false, .summary = QString(), .value = QString()}};
    withRequest.modelRequestAssembly = request;
    snapshot.notes.append(withRequest);
    store->setSnapshot(snapshot);

    CaptureView& view = makePage(AppSection::assistant);
    ASSERT_TRUE(waitUntil([&] { return view.timeline()->bubbles().size() == 3; }));
    const QList<CaptureTimelineBubble*> bubbles = view.timeline()->bubbles();
    EXPECT_EQ(bubbles.at(0)->property("role").toString(), QStringLiteral("assistant"));
    EXPECT_EQ(bubbles.at(0)->roleTitle(), QStringLiteral("Vocari 结果"));
    EXPECT_EQ(bubbles.at(1)->property("role").toString(), QStringLiteral("user"));
    EXPECT_EQ(bubbles.at(1)->roleTitle(), QStringLiteral("输入记录"));
    EXPECT_EQ(bubbles.at(0)->findChild<QPushButton*>(QStringLiteral("requestButton")), nullptr);

    // This note has no stored request. The button is offered all the same, and the sheet says that
    // the snapshot is missing.
    bubbles.at(1)->findChild<QPushButton*>(QStringLiteral("requestButton"))->click();
    ASSERT_NE(bubbles.at(1)->requestSheet(), nullptr);
    EXPECT_EQ(bubbles.at(1)->requestSheet()->shownTexts().at(0), QStringLiteral("⚠ 没有请求快照"));

    bubbles.at(2)->findChild<QPushButton*>(QStringLiteral("requestButton"))->click();
    ASSERT_NE(bubbles.at(2)->requestSheet(), nullptr);
    // Pins the sheet's lines and their order: a missing session reads nil, an empty image list 无,
    // two paths stand on separate lines, and an empty prompt leaves nothing after the equals sign.
    EXPECT_EQ(bubbles.at(2)->requestSheet()->shownTexts(), (QStringList {
        QStringLiteral("route=chat"), QStringLiteral("model=gpt-test"), QStringLiteral("session=nil"),
        QStringLiteral("currentImages=无"), QStringLiteral("contextImages=/a.png\n/b.png"), QStringLiteral("effectiveImages=无"),
        QStringLiteral("taskFrame.rawText 仅本地=空"), QStringLiteral("system prompt="), QStringLiteral("user prompt=")}));

    // Leaving diagnostic logging closes an open sheet.
    QPointer<ModelRequestSheet> sheet = bubbles.at(2)->requestSheet();
    store->toggleDiagnosticLogging();
    // The QPointer turns null when the sheet is deleted, so hiding and deleting both count as
    // closed and neither leaves a dangling pointer to ask.
    EXPECT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
}

// The same note is shown twice on the capture page, first with logging on and then off. The
// request button is missing both times, so there the section decides; the latency line depends on
// logging alone.
TEST_F(CapturePage, ACaptureNoteOffersNoRequestAndNoDiagnosticsWhileLoggingIsOff)
{
    AssistantNote note = AssistantNote::make({.text = QStringLiteral("口述"), .role = NoteRole::user,
                                              .transcriptionProvider = QStringLiteral("doubao-stream"),
                                              .transcriptionTimeToTextMs = 950});
    AssistantSnapshot snapshot = store->snapshot();
    snapshot.notes.append(note);
    store->setSnapshot(snapshot);
    for (const bool logging : {true, false}) {
        SCOPED_TRACE(logging ? "logging on" : "logging off");
        if (store->diagnosticLoggingEnabled() != logging)
            store->toggleDiagnosticLogging();
        CaptureView& view = makePage();
        ASSERT_TRUE(waitUntil([&] { return view.timeline()->bubbles().size() == 1; }));
        CaptureTimelineBubble* bubble = view.timeline()->bubbles().at(0);
        EXPECT_EQ(bubble->findChild<QPushButton*>(QStringLiteral("requestButton")), nullptr);
        auto* latency = bubble->findChild<QLabel*>(QStringLiteral("latencyLine"));
        EXPECT_EQ(latency != nullptr, logging);
        // The expectation above does not end the test when it fails, so the label is checked again
        // before its text is read.
        if (latency) {
            EXPECT_EQ(latency->text(), QStringLiteral("ASR 950 ms · doubao-stream"));
            // A dictated note shows its diary open, even an empty one.
            auto* diary = bubble->findChild<QLabel*>(QStringLiteral("diaryStatus"));
            ASSERT_NE(diary, nullptr);
            EXPECT_EQ(diary->text(), QStringLiteral("未记录"));
            // isVisible() also requires the parents to be shown, which makePage() has done for the
            // page.
            EXPECT_TRUE(diary->isVisible());
        }
    }
}

TEST_F(CapturePage, ThePreviewClosesOnTheBackdropButNotOnTheCard)
{
    CaptureView& view = makePage();
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // Nothing is open yet, so this call must pass without a trace in the log.
    view.dismissScreenshotPreview(QStringLiteral("overlayClose"));
    EXPECT_TRUE(log.linesWith(QStringLiteral("screenshotPreview close")).isEmpty());

    view.previewScreenshot(image, QStringLiteral("当前截图"));
    ASSERT_NE(view.preview().overlay(), nullptr);
    EXPECT_EQ(log.linesWith(QStringLiteral("screenshotPreview open title=当前截图 size=400x300")).size(), 1);
    const QUuid first = view.preview().overlay()->item().id;
    view.previewScreenshot(image, QStringLiteral("当前截图"));
    // Image and title are the same, but opening again makes a new item with its own id, and the
    // overlay shows that one.
    EXPECT_NE(view.preview().overlay()->item().id, first);

    ScreenshotPreviewOverlay* overlay = view.preview().overlay();
    // The point is in the card's own coordinates, so the click lands inside the card; the next one
    // uses the overlay's coordinates near its corner, outside the card.
    QTest::mouseClick(overlay->card(), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(view.preview().overlay(), overlay);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(view.preview().overlay(), nullptr);
    // One close line in all: neither the early dismissal nor the replacement of the first preview
    // logged one with this reason.
    EXPECT_EQ(log.linesWith(QStringLiteral("screenshotPreview close reason=overlayClose")).size(), 1);
}

// A status longer than the room beside the buttons takes the card's width under them, in a
// line or two rather than a narrow column of many; a short one stays at their right.
TEST_F(CapturePage, ALongStatusTakesTheCardsWidthUnderTheButtons)
{
    CaptureView& view = makePage();
    // The narrowest room the page gets in the main window: its minimum width less the sidebar and
    // the one-point divider.
    view.resize(MainWindowController::minimumSize.width() - SidebarView::columnWidth - 1, MainWindowController::minimumSize.height());
    CaptureComposer& composer = *view.composer();
    QLabel& status = *composer.statusLabel();
    // Hides the fixture's settle() within this test. No voice run is awaited here; pending events
    // are processed and the page is rendered once, so the geometry read afterwards belongs to the
    // new text.
    const auto settle = [&] {
        QCoreApplication::processEvents();
        view.grab();
    };
    struct Case {
        const char* name;
        QString text;
        bool below;
    };
    // The short text comes twice, the second time after the long one, to show that the status
    // returns to its place beside the buttons.
    const Case cases[] = {
        {"short", QStringLiteral("已保存"), false},
        {"long", QStringLiteral("文字没有插入到目标应用，已复制到剪贴板，可以手动粘贴；也可以在状态栏图标的菜单中再次复制。"), true},
        {"short again", QStringLiteral("已保存"), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        store->setLastCaptureMessage(test.text);
        settle();
        ASSERT_EQ(status.text(), test.text);
        // Positions are relative to the parent widget, so these comparisons hold as long as the
        // status label and the buttons share one.
        const QRect voice = composer.voiceButton()->geometry();
        if (test.below) {
            // QRect::bottom() is the last row inside the button, so a greater y means that the
            // label starts below it.
            EXPECT_GT(status.y(), voice.bottom());
            EXPECT_LE(status.x(), voice.x());
            EXPECT_LE(status.height(), 3 * status.fontMetrics().lineSpacing());
        } else {
            EXPECT_GT(status.x(), composer.clearButton()->geometry().right());
            EXPECT_LT(status.y(), voice.bottom());
        }
    }
}

// The page in the detail area beside the sidebar of the main window at the size it opens
// at and at its minimum, with a dictated note whose details show while logging is on:
// in every interface language nothing scrolls sideways and no text is cut without an
// ellipsis and its whole text.
TEST_F(CapturePage, EveryLanguageFitsTheDetailAreaAtTheWindowsDefaultAndMinimumSize)
{
    // Without diagnostic logging the note's latency and diary would not be shown, and their texts
    // would escape the check.
    if (!store->diagnosticLoggingEnabled())
        store->toggleDiagnosticLogging();
    AssistantSnapshot snapshot = store->snapshot();
    snapshot.notes.append(AssistantNote::make({.text = QStringLiteral("口述的一句话"), .role = NoteRole::user,
                                               .transcriptionProvider = QStringLiteral("doubao-stream"),
                                               .transcriptionTimeToTextMs = 950}));
    store->setSnapshot(snapshot);
    const InterfaceLanguage before = InterfaceLanguagePreferences::shared().selection();
    CaptureView& view = makePage();
    ASSERT_TRUE(waitUntil([&] { return view.timeline()->bubbles().size() == 1; }));
    for (const QSize window : {MainWindowController::defaultSize, MainWindowController::minimumSize}) {
        SCOPED_TRACE(testing::Message() << window.width() << "x" << window.height());
        // Beside the sidebar and its one-point divider.
        view.resize(window.width() - SidebarView::columnWidth - 1, window.height());
        for (const InterfaceLanguage language : L10n::languages()) {
            SCOPED_TRACE(toString(language).toStdString());
            // The language changes while the page is open, so the same widgets have to take over
            // the new texts and lay themselves out again.
            InterfaceLanguagePreferences::shared().select(language);
            QCoreApplication::processEvents();
            view.grab();
            // The faults are joined into one string and compared with an empty one, so a failure
            // prints all of them instead of just a count.
            EXPECT_EQ(layoutFaults(view).join(QLatin1Char('\n')).toStdString(), "");
            EXPECT_EQ(missingGlyphs(view).join(QLatin1Char('\n')).toStdString(), "");
        }
    }
    InterfaceLanguagePreferences::shared().select(before);
}
