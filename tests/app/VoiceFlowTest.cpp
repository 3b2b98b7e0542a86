/*
 * Drives one voice-input flow from start to end against scripted collaborators, a loopback HTTP
 * server standing in for the model, simulated platform services and a temporary data folder. A
 * test first scripts what the recorder hears, what the inserter reports and what the server
 * answers. It then sends hot keys through `press` or `dictate`, waits with `settle`, and checks
 * the store, the HUD, the calls the scripted parts recorded and the log. The fixture builds the
 * store, HUD and flow on first use, so whatever they read while being built has to be set before
 * the first press. A derived fixture adds tests that catch a run in the middle of its processing.
 */
#include "VoiceFlowFakes.h"

#include "voice/AppHotKeyActionRouter.h"
#include "app/AssistantTurnSeams.h"
#include "app/KeptTextsView.h"
#include "app/StatusTrayIcon.h"
#include "app/ControllerSentContext.h"
#include "voice/VoiceInputFlow.h"
#include "voice/UndeliveredTexts.h"
#include "hud/VoiceHUDView.h"
#include "hud/PanelActionControl.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedPermissionProbe.h"
#include "diagnostics/DiagnosticLogging.h"
#include "configuration/FeatureSwitchOverride.h"
#include "diagnostics/DebugLog.h"
#include "diagnostics/JsonLinesSampleLog.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/sentcontext/SimulatedVoiceConversationLocator.h"
#include "llm/polishing/TranslationPreferences.h"
#include "llm/sentcontext/VoiceSentContextController.h"
#include "llm/sentcontext/VoiceSentHistoryStore.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "platform/simulated/SimulatedMotionPreference.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "platform/simulated/screen/SimulatedScreen.h"
#include "platform/simulated/screen/SimulatedScreenshotBurst.h"
#include "store/AssistantStore.h"
#include "platform/wayland/WaylandRunningApplications.h"
#include "support/AccessibilityBusPeers.h"
#include "support/CapturedLog.h"
#include "support/MainThreadPing.h"
#include "support/FastClock.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAction>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Kind = TargetInsertionResult::Kind;
using Phase = VoiceHUDModel::Phase;

namespace {

// Builds one streamed model delta in the chat-completions shape. Compact output keeps the JSON on
// a single line, as the data of a server-sent event needs. An empty `content` is valid and gives a
// chunk that carries no text.
QByteArray chunk(const QString& content)
{
    const QJsonObject choice {{"delta", QJsonObject {{"content", content}}}};
    return QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact);
}

// A transcript the local gate sends to the model (a repeated word), with a marker that
// must never reach a log.
const QString spoken = QStringLiteral("请把 zorblax zorblax 文件发给我");
// Differs from `spoken` by one dropped repetition and a final full stop, so a test can tell from
// the inserted text which of the two was delivered. The marker word stands in both, so one search
// finds a leak of either.
const QString polished = QStringLiteral("请把 zorblax 文件发给我。");

// Owns everything a flow points to. The store, HUD and flow are made by their accessors, which
// lets a test change the clock, the screenshots source or the scripted parts first. Dropping
// `m_flow` and calling `flow()` again gives a new flow on the same store, HUD and router.
class VoiceFlow : public ::testing::Test {
protected:
    // The key and base URL files are written before any store or flow exists, so a model request
    // made during a test goes to the loopback server with a local key.
    VoiceFlow()
    {
        PrivateFiles::ensureFolder(root.orvaneFolder());
        PrivateFiles::writeAtomically(root.orvaneFolder() + QStringLiteral("/openai-api-key.txt"), "sk-local");
        PrivateFiles::writeAtomically(root.orvaneFolder() + QStringLiteral("/openai-base-url.txt"), server.baseUrl().toUtf8());
        // One screen whose usable area is 40 pixels shorter than its full height (1040 of 1080).
        // The pointer set next, at (100, 100), lies inside that area.
        screens->setScreens({{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)}});
        screens->setPointer(QPointF(100, 100));
        recorder.pin = {};
    }

    // The flow holds a raw pointer to the HUD, so it goes first. The store and the router follow
    // with the members, which are destroyed in reverse order of declaration.
    ~VoiceFlow() override
    {
        m_flow.reset();
        m_hud.reset();
    }

    // Writes both switches into the test's own user defaults: whether transcripts are polished at
    // all, and whether the automatic decision applies. Tests that care about the delivered text
    // call it before they dictate.
    void setPolishing(bool enabled, bool automatic = true)
    {
        VoiceTranscriptPolishingOverride.set(*root.services().userDefaults, enabled);
        VoiceTranscriptPolishingAutoDecisionOverride.set(*root.services().userDefaults, automatic);
    }

    // Made on first use, on the store.json of the temporary data folder. The flow and the tests
    // share this one store, so a test sees what a run saved and can change the draft under a run.
    AssistantStore& store()
    {
        if (!m_store) {
            AssistantStore::Collaborators collaborators;
            collaborators.platform = root.services();
            m_store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
        }
        return *m_store;
    }

    // Takes the raw pointer of `clock` when it is first called. A test that wants another clock
    // has to replace the member before this or `flow()` runs, or the HUD would keep a pointer to
    // the old one.
    VoiceHUDController& hud()
    {
        if (!m_hud) {
            VoiceHUDServices services {
                .clock = clock.get(),
                .logger = &log.logger(),
                .timers = &HudTimers::eventLoop(),
                .audioCues = std::make_shared<SimulatedAudioCueSink>(),
                .screens = screens,
                .motion = std::make_shared<SimulatedMotionPreference>(),
                .escapeMonitor = std::make_shared<SimulatedEscapeMonitor>(),
            };
            m_hud = std::make_unique<VoiceHUDController>(std::move(services));
        }
        return *m_hud;
    }

    // Wires the flow from the members as they are at this moment. The lambdas capture `this` and
    // read their flag at each call, so `signedIn` and `trayHost` can still be changed later,
    // whereas the clock and the screenshots source are fixed from here on.
    VoiceInputFlow& flow()
    {
        if (!m_flow) {
            VoiceInputFlowServices services;
            services.store = &store();
            parts.fill(services);
            // Has to come after `parts.fill`, which supplies the scripted collaborators: the other
            // way round the scripted source could take the place of the one the test asked for.
            if (screenshotsInstead)
                services.screenshots = screenshotsInstead;
            services.hud = &hud();
            services.hideLabellingOverlays = [this] { ++labellingHides; };
            services.translation = &translation;
            services.isSignedIn = [this] { return signedIn; };
            services.showMainWindow = [this](const QString& reason) { mainWindowRequests.append(reason); };
            services.configuration = AppConfiguration(root.services(), ZenuConfigurationContext(cloud));
            services.clock = clock.get();
            services.logger = &log.logger();
            services.network = &network;
            services.preparationCache = &cache;
            services.pasteboard = root.services().pasteboard.get();
            services.permissions = &permissions;
            // The tray host is asked for through a function, so one flow can run with a tray first
            // and without one afterwards; a test flips `trayHost` between two rounds and expects
            // the status texts to follow.
            services.places = KeptTextPlaces([this] { return trayHost; });
            // Hands a correction seen in the target field on to the store's dictionary learning.
            // This is the link that lets a test play the user's retyping and then wait for the
            // dictionary review.
            services.learnExternalCorrection = [this](const ExternalCorrectionObservation& observation, AssistantSpace space,
                                                      std::optional<QUuid> noteID) {
                store().learnDictionaryFromExternalCorrection(observation, space, noteID);
            };
            // The router survives a flow that is dropped and made again; the new flow is then
            // attached to the same router.
            if (!m_router)
                m_router = std::make_unique<AppHotKeyActionRouter>(*clock, log.logger());
            m_flow = std::make_unique<VoiceInputFlow>(std::move(services));
            m_flow->attach(*m_router);
        }
        return *m_flow;
    }

    // Goes straight to the flow and past the router, so what a test sees after the call comes from
    // the flow's own decision. The press is stamped with the fixture's clock. Builds the flow if
    // there is none yet.
    void press(HotKeyAction action, std::optional<FunctionHotKeyContext> context = std::nullopt)
    {
        flow().handleHotKey(action, clock->now(), context);
    }

    // Starts and stops one recording of `action` and waits for its completion to end.
    bool dictate(HotKeyAction action = HotKeyAction::voiceInput)
    {
        // There is no wait between the two presses: the flow has to have the recorder recording by
        // the time the first call returns, or the second would not finish it.
        press(action);
        press(action);
        return settle();
    }

    // Waits until no completion runs and the recorder has stopped transcribing, for at most
    // `limit` of real time. Reads `m_flow` directly, so the flow has to exist already. A test that
    // sets `recorder.transcribing` by hand must clear it first, or the wait runs into its limit.
    bool settle(std::chrono::milliseconds limit = 10s)
    {
        const bool done
            = waitUntil([this] { return m_flow->runningCompletions() == 0 && !recorder.transcribing; }, limit);
        // Lets queued completions start and late callbacks land.
        waitUntil([] { return false; }, 20ms);
        // Asked again after the extra 20 ms: a completion that was still queued at the first check
        // may have started since, and then the flow has not settled.
        return done && m_flow->runningCompletions() == 0;
    }

    // Flattens the stages of the recent metrics into one list, metric by metric and in recorded
    // order, so tests can check both presence and sequence.
    QStringList stageNames()
    {
        QStringList names;
        for (const auto& metric : store().recentTranscriptionMetrics())
            for (const auto& stage : metric.stages)
                names.append(stage.name);
        return names;
    }

    // Returns the detail of the first stage with this name, going through the metrics in the
    // store's order, and nullopt when no metric has such a stage. With several dictations in one
    // test it therefore need not be the latest one.
    std::optional<QString> stageDetail(const QString& name)
    {
        for (const auto& metric : store().recentTranscriptionMetrics())
            for (const auto& stage : metric.stages)
                if (stage.name == name)
                    return stage.detail;
        return std::nullopt;
    }

    // The texts in the order of the store's snapshot. Tests take `last()` for the note a run has
    // just added.
    QStringList noteTexts()
    {
        QStringList texts;
        for (const auto& note : store().snapshot().notes)
            texts.append(note.text);
        return texts;
    }

    // A finished run may leave the HUD in one of three states: hidden, on its way out, or on the
    // failure row, which stays up for the user to read. A HUD still processing is none of these.
    bool hudSettled()
    {
        return !hud().isVisible() || hud().isFadingOut() || hud().model().phase() == Phase::failed;
    }

    // Whether the desktop shows the status icon's menu.
    bool trayHost = true;
    CapturedLog log;
    // Stands before the members that are initialised from `root.services()`, such as `translation`
    // and `parts`: members are initialised in the order they are declared.
    TempDataRoot root;
    LoopbackHttpServer server;
    ZenuCloudSnapshotStore cloud;
    // Shared, so that a test can put another clock in its place, but the HUD and the flow keep a
    // raw pointer to it. It has to stay alive and unchanged once they exist.
    std::shared_ptr<FastClock> clock = std::make_shared<FastClock>(10);
    std::shared_ptr<SimulatedPointerScreens> screens = std::make_shared<SimulatedPointerScreens>();
    QNetworkAccessManager network;
    PolishingPreparationCache cache;
    TranslationPreferences translation {root.services().userDefaults};
    // On the real clock: some tests swap the fast one for another.
    ScriptedFlowCollaborators parts {root.services(), Clock::system()};
    // These references point into `parts`, so assigning a fresh `ScriptedRecorder {}` through one
    // resets the very object the collaborators use and does not create a second one. They have to
    // be declared after `parts`.
    ScriptedRecorder& recorder = parts.recorder;
    ScriptedInserter& inserter = parts.inserter;
    ScriptedChatPanel& chatPanel = parts.chatPanel;
    ScriptedOverlays& overlays = parts.overlays;
    ScriptedAssistant& assistant = parts.assistant;
    ScriptedOnboarding& onboarding = parts.onboarding;
    RecordingHarness& harness = parts.harness;
    ScriptedScreenshots& screenshots = parts.screenshots;
    // Set before the flow is made: the assistant key's screenshots come from here instead.
    AssistantScreenshots* screenshotsInstead = nullptr;
    AssistantVoiceHiddenWindows& hiddenWindows = parts.hiddenWindows;
    // Read through a lambda at each question the flow asks. Changing it tells the flow nothing by
    // itself; the sign-out test also calls `signedInChanged`.
    bool signedIn = true;
    SimulatedPermissionProbe permissions;
    // The reasons given with each request to show the main window, in order. The window itself is
    // not opened here.
    QStringList mainWindowRequests;
    int labellingHides = 0;
    // Declared so that destruction, which runs from the last to the first, takes the flow before
    // the HUD, the store and the router it uses.
    std::unique_ptr<AppHotKeyActionRouter> m_router;
    std::unique_ptr<AssistantStore> m_store;
    std::unique_ptr<VoiceHUDController> m_hud;
    std::unique_ptr<VoiceInputFlow> m_flow;
};

// MARK: the router

TEST_F(VoiceFlow, RouterKeepsTheNewestEightActionsUntilAttachAndReplaysThemInOrder)
{
    // A router with no handler attached yet, apart from the fixture's own, so routed actions have
    // nowhere to go but its queue.
    AppHotKeyActionRouter early(*clock, log.logger());
    const QDateTime start = clock->now();
    // Ten actions, alternating between two kinds and one millisecond apart. The offset identifies
    // each action later, when the test checks which ones survived and in what order.
    for (int i = 0; i < 10; ++i)
        early.route(i % 2 ? HotKeyAction::translation : HotKeyAction::voiceInput, start.addMSecs(i), std::nullopt);
    early.prepare(HotKeyAction::voiceInput, start);
    // Ten actions into a queue of eight: the ones at 0 ms and 1 ms are pushed out, each with its
    // own log line.
    EXPECT_EQ(log.linesWith(QStringLiteral("hotkey router queue overflow dropped=")).size(), 2);
    // Ten routed actions and the one preparation each report that the content is not ready, which
    // makes eleven lines.
    EXPECT_EQ(log.linesWith(QStringLiteral("reason=contentNotReady")).size(), 11);

    QList<QDateTime> delivered;
    int preparations = 0;
    // The first callback keeps the timestamp it is given, not the time of the replay, so the
    // checks below also show that a queued action keeps the time at which it was pressed.
    early.attach([&](HotKeyAction, const QDateTime& at, std::optional<FunctionHotKeyContext>) { delivered.append(at); },
        [&](HotKeyAction, const QDateTime&) { ++preparations; }, [](HotKeyAction, const QString&) {});
    EXPECT_TRUE(delivered.isEmpty()) << "replay waits for the next turn";
    // Routed between the attach and the replay: behind the queued ones, still within the limit.
    early.route(HotKeyAction::voiceInput, start.addMSecs(100), std::nullopt);
    EXPECT_EQ(log.linesWith(QStringLiteral("reason=replaying")).size(), 1);
    // The queue was full again with eight entries (2 to 9 ms), so the new action pushes out the
    // one at 2 ms and brings the number of dropped actions to three.
    EXPECT_EQ(log.linesWith(QStringLiteral("hotkey router queue overflow dropped=")).size(), 3);
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 8; }));
    // What is left is 3 to 9 ms, seven actions, followed by the late one at 100 ms. Index 0 is
    // thus the action at 3 ms and index 6 the one at 9 ms.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(delivered[i], start.addMSecs(i + 3));
    EXPECT_EQ(delivered[7], start.addMSecs(100));
    EXPECT_EQ(preparations, 0) << "a preparation before the attach is dropped";
}

// Handling must not nest. If the translation were delivered inside the voice handler, the list
// would read voice, translation, end, end; the expected order shows that the first handler
// returned before the second began.
TEST_F(VoiceFlow, RouterQueuesAnActionRoutedFromInsideTheHandler)
{
    AppHotKeyActionRouter r(*clock, log.logger());
    QStringList order;
    r.attach(
        [&](HotKeyAction action, const QDateTime&, std::optional<FunctionHotKeyContext>) {
            order.append(hotKeyActionTitle(action));
            if (action == HotKeyAction::voiceInput)
                r.route(HotKeyAction::translation, clock->now(), std::nullopt);
            order.append(QStringLiteral("end"));
        },
        [](HotKeyAction, const QDateTime&) {}, [](HotKeyAction, const QString&) {});
    r.route(HotKeyAction::voiceInput, clock->now(), std::nullopt);
    EXPECT_EQ(order, (QStringList {hotKeyActionTitle(HotKeyAction::voiceInput), QStringLiteral("end"),
                          hotKeyActionTitle(HotKeyAction::translation), QStringLiteral("end")}));
    // An action routed without a function-key context has to be logged with an explicit nil
    // gesture.
    EXPECT_EQ(log.linesWith(QStringLiteral("hotkey mainReceived action=")).constFirst().contains(QStringLiteral("gesture=nil")), true);
}

// MARK: dispatch

TEST_F(VoiceFlow, DispatchDecidesEachActionByTheStateItMeets)
{
    // One row is a state of the program, the key pressed in it and what must come of it. `state`
    // and `effect` are plain words that the loop compares as strings, so a new word also needs its
    // branch below.
    struct Case {
        const char* state;
        HotKeyAction action;
        const char* reason;  // the reason word of the decision line
        const char* effect;  // what happened instead of or besides a start
    };
    const HotKeyAction V = HotKeyAction::voiceInput, A = HotKeyAction::assistantVoiceInput,
                       T = HotKeyAction::translation, S = HotKeyAction::partialScreenshot;
    const Case cases[] = {
        {"signedOut", V, "accountRequired", "account"},
        {"signedOut", A, "accountRequired", "account"},
        {"signedOut", T, "accountRequired", "account"},
        {"signedOut", S, "accountRequired", "account"},
        {"guide", V, "onboardingPractice", "guide"},
        {"guide", A, "onboardingPractice", "guide"},
        {"guide", T, "onboardingPractice", "guide"},
        {"guide", S, "onboardingPractice", "guide"},
        {"picker", V, "pickingAttachment", "nothing"},
        {"picker", A, "pickingAttachment", "nothing"},
        {"picker", T, "pickingAttachment", "nothing"},
        {"picker", S, "start", "region"},
        {"starting", V, "recorderStarting", "starting"},
        {"starting", A, "recorderStarting", "starting"},
        {"starting", T, "recorderStarting", "starting"},
        {"starting", S, "voiceSessionActive", "refused"},
        {"recording", V, "finishRecording", "stopped"},
        {"recording", A, "finishRecording", "stopped"},
        {"recording", T, "differentRecordingMode", "refused"},
        {"recording", S, "voiceSessionActive", "refused"},
        {"transcribing", V, "transcribing", "nothing"},
        {"transcribing", A, "transcribing", "nothing"},
        {"transcribing", T, "transcribing", "nothing"},
        {"transcribing", S, "voiceSessionActive", "refused"},
    };
    // Over the pill of a showing HUD, or alone in its place.
    const auto hudTells = [this](const QString& message) {
        return hud().isVisible()
            && (hud().model().notice() == message
                || (hud().model().phase() == Phase::failed && hud().model().status() == message));
    };
    // Each row gets a new flow and new scripted parts, while the store, the HUD and the log carry
    // over. Whatever those three could bring along from the row before is reset or counted from a
    // mark.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + hotKeyActionTitle(c.action).toStdString());
        // The old flow is dropped before the recorder and the panel under it are replaced, so it
        // never runs against half-reset collaborators. `flow()` further down builds the new one
        // once the row's state is in place.
        m_flow.reset();
        recorder = ScriptedRecorder {};
        chatPanel = ScriptedChatPanel {};
        onboarding = ScriptedOnboarding {};
        mainWindowRequests.clear();
        harness.duplicateStarts = 0;
        signedIn = QByteArray(c.state) != "signedOut";
        onboarding.routes = QByteArray(c.state) == "guide";
        chatPanel.picking = QByteArray(c.state) == "picker";
        recorder.starting = QByteArray(c.state) == "starting";
        recorder.recording = QByteArray(c.state) == "recording";
        recorder.transcribing = QByteArray(c.state) == "transcribing";
        flow();
        // Forgets the calls made while the flow was being built, so that only those caused by the
        // press are judged.
        recorder.calls.clear();
        // In voice mode a translation press meets a recording of another mode and is refused,
        // while voice and assistant presses finish the recording. The rows for `recording` depend
        // on this.
        store().setCurrentInputMode(InputMode::voice);
        store().setSelectedSection(AppSection::capture);
        // A notice left by the row before would satisfy `hudTells` without the press having said
        // anything.
        hud().model().setNotice(QString());
        // The log grows over all rows; lines from this index on belong to this press, and exactly
        // one of them may be a decision.
        const qsizetype before = log.lines().size();

        press(c.action);

        const QStringList lines = log.lines().mid(before).filter(QStringLiteral("hotkey businessDecision"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QStringLiteral("reason=") + QString::fromLatin1(c.reason))) << lines[0].toStdString();
        const QByteArray effect(c.effect);
        const bool started = recorder.calls.contains(QStringLiteral("start"));
        // Holds for all rows, including the one whose reason is `start`: there the press starts a
        // region screenshot for the open picker, not a recording.
        EXPECT_EQ(started, false);
        if (effect == "account") {
            EXPECT_EQ(mainWindowRequests, QStringList {QStringLiteral("accountRequired")});
            EXPECT_EQ(store().selectedSection(), AppSection::account);
        } else if (effect == "guide") {
            ASSERT_EQ(onboarding.calls.size(), 1);
            EXPECT_TRUE(onboarding.calls[0].startsWith(QStringLiteral("handle:")));
        } else if (effect == "region") {
            EXPECT_TRUE(chatPanel.calls.contains(QStringLiteral("screenshotAttachment")));
            // A region screenshot needs no microphone, so a pre-roll that may be running is ended
            // with its own reason.
            EXPECT_TRUE(recorder.calls.contains(QStringLiteral("cancelPreRoll:screenshotOnly")));
        } else if (effect == "starting") {
            EXPECT_TRUE(hudTells(QStringLiteral("麦克风正在启动...")));
            // While the recorder is starting, a second voice or translation press counts as a
            // duplicate start; the assistant key gets the same notice but is not counted.
            EXPECT_EQ(harness.duplicateStarts, c.action == A ? 0 : 1);
        } else if (effect == "stopped") {
            EXPECT_TRUE(recorder.calls.contains(QStringLiteral("finishRecording")));
        } else if (effect == "refused") {
            EXPECT_TRUE(hudTells(QStringLiteral("请先结束当前语音输入")));
            EXPECT_FALSE(recorder.calls.contains(QStringLiteral("finishRecording")));
        } else {
            // Doing nothing means that the recorder was not touched at all, neither stopped nor
            // started.
            EXPECT_TRUE(recorder.calls.isEmpty()) << recorder.calls.join(QLatin1Char(',')).toStdString();
        }
        // `settle` waits for this flag to clear, and no transcription is really running here to
        // clear it.
        recorder.transcribing = false;
        EXPECT_TRUE(settle());
    }
}

// A key that turns out to be the first half of a function-key combination is not a cancelled
// input: the combination may go on to use the audio already being captured. The preparation
// therefore ends in one of two ways, depending on the reason passed in.
TEST_F(VoiceFlow, FunctionComboKeepsThePreRollAndOtherWithdrawalsEndIt)
{
    flow().prepareHotKeyVoiceInput(HotKeyAction::voiceInput, clock->now());
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("preRoll")));
    EXPECT_EQ(hud().model().phase(), Phase::priming);

    // With this reason the focus preparation is undone, but the pre-roll and the visible HUD are
    // left in place for the action that takes over.
    flow().cancelHotKeyVoicePreparation(HotKeyAction::voiceInput, QStringLiteral("functionCombo"));
    EXPECT_TRUE(inserter.calls.contains(QStringLiteral("cancelFocusPreparation")));
    // Joined into one string so that a cancelled pre-roll is found whatever reason is appended to
    // the call's name.
    EXPECT_FALSE(recorder.calls.join(QLatin1Char(',')).contains(QStringLiteral("cancelPreRoll")));
    EXPECT_TRUE(hud().isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceInput hotkey preparation handoff action=")).size(), 1);

    // With another reason the same call does end the pre-roll, and passes the reason on to the
    // recorder.
    flow().cancelHotKeyVoicePreparation(HotKeyAction::voiceInput, QStringLiteral("functionReleasedLate"));
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("cancelPreRoll:functionReleasedLate")));
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceInput hotkey preparation cancelled action=")).size(), 1);
}

// Where the front application answers late, the target a start captures is known only
// later: the hot key's preparation and the assistant's screenshot step use it once it is,
// and a preparation cancelled meanwhile prepares nothing.
TEST_F(VoiceFlow, ATargetNamedLateIsTheOneTheStartUses)
{
    // The inserter names its target only 50 ms after it was asked, on the real clock, since the
    // scripted collaborators are not on the fast one.
    inserter.lateTarget = RunningApplication {.processIdentifier = 77, .bundleIdentifier = QStringLiteral("com.example.chatter")};
    inserter.captureDelay = 50ms;
    // The recorded screenshot preparations, each with the process id it was made for. The id shows
    // which target was used, the number of entries how often.
    const auto prepared = [&] { return screenshots.calls.filter(QStringLiteral("prepare:")); };

    flow().prepareHotKeyVoiceInput(HotKeyAction::assistantVoiceInput, clock->now());
    EXPECT_TRUE(prepared().isEmpty()) << "not named yet";
    ASSERT_TRUE(waitUntil([&] { return !prepared().isEmpty(); }));
    // The preparation carries the id of the late target, so it waited for the name and did not go
    // ahead without one.
    EXPECT_EQ(prepared(), QStringList {QStringLiteral("prepare:77")});
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceInput hotkey preparation ready action=")).size(), 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("targetPID=77")).size(), 1);
    flow().cancelHotKeyVoicePreparation(HotKeyAction::assistantVoiceInput, QStringLiteral("primingCancelled"));

    // Prepared and withdrawn in the same turn, long before the 50 ms are over: the target arrives
    // when nobody wants it any more.
    flow().prepareHotKeyVoiceInput(HotKeyAction::assistantVoiceInput, clock->now());
    flow().cancelHotKeyVoicePreparation(HotKeyAction::assistantVoiceInput, QStringLiteral("primingCancelled"));
    // The condition is never true, so this lets the full 150 ms pass, three times the capture
    // delay. Without the wait the next check would hold simply because the late target had not
    // arrived yet.
    waitUntil([] { return false; }, 150ms);
    EXPECT_EQ(prepared().size(), 1) << "the cancelled preparation prepared nothing";
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceInput hotkey preparation ready action=")).size(), 1);

    recorder.said(QStringLiteral("总结一下"));
    press(HotKeyAction::assistantVoiceInput);
    // The press has started the recording, but the screenshot step is still held back for the
    // target.
    EXPECT_TRUE(log.linesWith(QStringLiteral("assistantVoice screenshot begin")).isEmpty()) << "not named yet";
    ASSERT_TRUE(waitUntil([&] { return !log.linesWith(QStringLiteral("assistantVoice screenshot begin")).isEmpty(); }));
    EXPECT_EQ(log.linesWith(QStringLiteral("assistantVoice screenshot begin pid=77")).size(), 1);
    press(HotKeyAction::assistantVoiceInput);
    ASSERT_TRUE(settle());
    EXPECT_EQ(assistant.submissions.size(), 1);
}

// A handoff turns a running recording into one of another mode without stopping it. The gesture id
// in the context ties it to the key press that began the recording, so a stray combination cannot
// change the mode.
TEST_F(VoiceFlow, OnlyTheGestureThatStartedTheRecordingMayHandItOff)
{
    const FunctionHotKeyContext first {QUuid::createUuid(), false};
    press(HotKeyAction::voiceInput, first);
    ASSERT_TRUE(recorder.recording);

    // Another id, so the handoff is refused and the recording stays a voice input.
    press(HotKeyAction::translation, FunctionHotKeyContext {QUuid::createUuid(), true});
    EXPECT_EQ(log.linesWith(QStringLiteral("accepted=false reason=handoffSessionChanged")).size(), 1);
    EXPECT_EQ(store().currentInputMode(), InputMode::voice);

    // The id that started the recording: the mode changes to translation while the recorder keeps
    // the audio it already has.
    press(HotKeyAction::translation, FunctionHotKeyContext {first.gestureID, true});
    EXPECT_EQ(log.linesWith(QStringLiteral("hotkey modeHandoff accepted")).size(), 1);
    EXPECT_EQ(store().currentInputMode(), InputMode::translation);
    EXPECT_EQ(recorder.calls.count(QStringLiteral("start")), 1) << "the recording goes on";
    // The run entered its critical section when it started. A handoff that entered again would
    // need a second exit, and the depth would not come back to zero.
    EXPECT_EQ(log.linesWith(QStringLiteral("criticalSection entered")).size(), 1);
}

// MARK: dictation

TEST_F(VoiceFlow, DictationIsPolishedInsertedAndSaved)
{
    setPolishing(true);
    // The two pieces join to exactly `polished`, which shows that streamed content is put together
    // in order and that the break between the pieces adds or loses no space.
    server.enqueue(LoopbackHttpReply::sse({chunk(QStringLiteral("请把 zorblax")), chunk(QStringLiteral(" 文件发给我。")), "[DONE]"}));
    recorder.said(spoken);
    // Queued results are used up by the insertions in turn. With one queued, the insertion is
    // answered without a call of `complete`.
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("A")));

    ASSERT_TRUE(dictate());

    EXPECT_EQ(inserter.inserted, QStringList {polished});
    // The target was read ahead while the speech was transcribed.
    EXPECT_EQ(inserter.calls.filter(QStringLiteral("prepareInsertion")), QStringList {QStringLiteral("prepareInsertion after 0 inserts")});
    EXPECT_TRUE(stageNames().contains(QStringLiteral("local_polishing_gate")));
    EXPECT_TRUE(stageDetail(QStringLiteral("llm_transcript_polishing")).value_or(QString()).startsWith(QStringLiteral("status=success")));
    EXPECT_EQ(noteTexts(), QStringList {polished});
    EXPECT_EQ(store().lastCaptureMessage(), QStringLiteral("已确认插入到 A。"));
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceInput criticalSection entered reason=dictationHotKey")).size(), 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceInput criticalSection exited reason=voiceCompletion")).size(), 1);
    // Each entry into the critical section has been left again. A depth above zero after a run
    // would mean that the run never ended.
    EXPECT_EQ(flow().criticalSection().depth(), 0);
    EXPECT_TRUE(hudSettled());
}

// Polishing may improve a text but must not cost it. The server accepts the request and sends
// nothing, the stage ends as a fallback, and the words as transcribed are what gets pasted.
TEST_F(VoiceFlow, AStalledModelLeavesTheRawTranscript)
{
    setPolishing(true);
    server.enqueue(LoopbackHttpReply::silence());
    recorder.said(spoken);
    inserter.firstResults.push_back(TargetInsertionResult::dispatchedTo(QStringLiteral("A")));

    ASSERT_TRUE(dictate());

    EXPECT_EQ(inserter.inserted, QStringList {spoken});
    EXPECT_TRUE(stageDetail(QStringLiteral("llm_transcript_polishing")).value_or(QString()).startsWith(QStringLiteral("status=fallback")));
    // A dispatched paste is sent but not confirmed, so the status says that confirmation is still
    // being awaited and names no application as having received the text.
    EXPECT_EQ(store().lastCaptureMessage(), QStringLiteral("已发出粘贴，正在确认落字。"));
}

// While the model works, the draft stays open to the user. If it has changed by the time the
// answer arrives, the user's version wins and the polished text is dropped.
TEST_F(VoiceFlow, ADraftEditedDuringPolishingIsWhatGetsInserted)
{
    setPolishing(true);
    // The model answers only after the user changed the draft.
    server.setHandler([this](const LoopbackHttpRequest&) {
        store().applyVoiceTranscript(QStringLiteral("我自己改过的文字"));
        return LoopbackHttpReply::sse({chunk(polished), "[DONE]"});
    });
    recorder.said(spoken);
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(std::nullopt));

    ASSERT_TRUE(dictate());

    EXPECT_EQ(inserter.inserted, QStringList {QStringLiteral("我自己改过的文字")});
    // The reason in the log shows that the polished answer was turned down for the edit, and not
    // that the request failed.
    EXPECT_EQ(log.linesWith(QStringLiteral("reason=userEditedDraft")).size(), 1);
}

// What was pasted into a conversation comes back as the user's own message when the next
// dictation into that conversation is polished, and only then.
TEST_F(VoiceFlow, TheConversationsEarlierDictationReachesTheNextPolishingPrompt)
{
    const QString bundle = QStringLiteral("com.example.chatter");
    const VoiceChatTarget conversation = VoiceChatTarget::windowInput(QStringLiteral("Chatter"), bundle,
        QStringLiteral("me"), QStringLiteral("77"), QStringLiteral("w1"), QStringLiteral("c1"), std::nullopt,
        QStringLiteral("ax"), QStringLiteral("c1"));
    // The located conversation and the inserter's target below share the bundle and the process
    // number 77, so the history, the paste and the next prompt all speak of the same chat.
    parts.locator->setLocation({conversation, conversation.scope, QStringLiteral("ax"), std::nullopt});
    VoiceSentHistoryStore& history = parts.sentHistory;

    setPolishing(true);
    inserter.target = RunningApplication {.processIdentifier = 77, .bundleIdentifier = bundle,
                                          .localizedName = QStringLiteral("Chatter")};
    // Keeps the body of each model request, so the test can look for earlier messages in what was
    // really sent.
    QList<QByteArray> prompts;
    server.setHandler([&prompts](const LoopbackHttpRequest& request) {
        prompts.append(request.body);
        return LoopbackHttpReply::sse({chunk(polished), "[DONE]"});
    });
    // Repeats a word as `spoken` does, so the local gate sends this one to the model too; a text
    // the gate lets through unpolished would produce no prompt to look at.
    const QString second = QStringLiteral("那 qorvix qorvix 的文件呢");

    recorder.said(spoken);
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("Chatter")));
    ASSERT_TRUE(dictate());
    // Polished, or the raw transcript when a loaded machine let the model's first-content wait pass.
    ASSERT_EQ(inserter.inserted.size(), 1);
    const QString first = inserter.inserted[0];
    // The sent message is recorded some time after the paste was confirmed, so the history is
    // waited for before the second dictation relies on it.
    ASSERT_TRUE(waitUntil([&] { return !history.messages(conversation).isEmpty(); }, 5s));
    EXPECT_EQ(history.messages(conversation), QStringList {first});
    // Marks where the second dictation's prompts begin. It must add exactly one, which makes
    // `prompts.last()` the prompt to inspect.
    const qsizetype promptsBefore = prompts.size();
    for (const QByteArray& prompt : prompts)
        EXPECT_FALSE(QString::fromUtf8(prompt).contains(first));

    recorder.said(second);
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("Chatter")));
    ASSERT_TRUE(dictate());

    ASSERT_EQ(prompts.size(), promptsBefore + 1);
    EXPECT_TRUE(QString::fromUtf8(prompts.last()).contains(first));
    // One line in the whole log with a count of one: the first dictation had no earlier message to
    // send along, and the second had one.
    EXPECT_EQ(log.linesWith(QStringLiteral("sentContextCount=1")).size(), 1);
}

// Standard output of the whole process, where every service's log lines go too.
class StandardOutputCapture {
public:
    // Redirects at the level of the file descriptor, so output is caught whichever stream or
    // library writes it. The original descriptor is duplicated first, because `dup2` closes the
    // one it replaces.
    explicit StandardOutputCapture(const QString& folder)
        : m_file(folder + QStringLiteral("/stdout-XXXXXX"))
    {
        m_file.open();
        // Pushes out what was buffered earlier. Otherwise that text would be flushed after the
        // switch and land in the captured file.
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    // Gives standard output back even when a test returns early from a failed ASSERT, so later
    // tests print normally.
    ~StandardOutputCapture() { restore(); }
    // Ends the capture and returns what was printed since construction. Standard output is
    // restored before the file is read, which also flushes the last buffered text into it.
    QByteArray take()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // Can be called more than once: `take` and the destructor both come here, and after the first
    // time `m_saved` is -1 and nothing happens.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Has to come before the switch back, or buffered text would go to the real standard
        // output and be absent from the captured file.
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    // Destroyed only after the destructor body has run, so the file is still open while the output
    // is being restored.
    QTemporaryFile m_file;
    // The duplicate of the original standard output, owned by this object. A value of -1 means
    // there is nothing to restore.
    int m_saved = -1;
};

TEST_F(VoiceFlow, DictatedTextNeverReachesTheLog)
{
    setPolishing(true);
    server.enqueue(LoopbackHttpReply::sse({chunk(polished), "[DONE]"}));
    recorder.said(spoken);
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("A")));
    // From here on, everything the process prints goes to a file in the test's folder until `take`
    // is called.
    StandardOutputCapture output(root.path());

    ASSERT_TRUE(dictate());

    const QByteArray printed = output.take();
    // Shows that the capture worked. An empty capture would pass the next check without proving
    // anything.
    EXPECT_TRUE(printed.contains("voiceInput")) << "the services did log";
    EXPECT_FALSE(printed.contains("zorblax")) << printed.toStdString();

    ASSERT_EQ(log.linesWith(QStringLiteral("voiceInput polishing completed")).size(), 1);
    // Logging the length of the text is allowed; it describes the input without repeating it.
    EXPECT_TRUE(log.linesWith(QStringLiteral("voiceInput polishing completed")).constFirst().contains(QStringLiteral("inputChars=")));
    EXPECT_TRUE(log.linesWith(QStringLiteral("zorblax")).isEmpty()) << log.linesWith(QStringLiteral("zorblax")).join('\n').toStdString();
}

// On Wayland the application in front is found over the accessibility bus, where one
// application never answers. The recording's start and its stop both look for it; neither
// waits on the main thread, and the text is still delivered.
TEST_F(VoiceFlow, AWaylandDictationNeverWaitsOnTheMainThreadForASilentApplication)
{
    StallingAccessibilityBus bus(root.path());
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon is missing";
    bus.setFrontActive(true);
    // Shared with the reader and still false during the warm-up dictation. It is set to true just
    // before the second dictation, the one that is measured.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    const auto applications = bus.reader(silentApplicationDeadline, armed);
    // Set before the first `dictate`, which builds the flow from `parts`.
    parts.applications = applications.get();
    setPolishing(false);
    // The first dictation builds the HUD and the flow; it is not what is measured.
    recorder.said(spoken);
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("A")));
    ASSERT_TRUE(dictate());

    *armed = true;
    recorder.said(spoken);
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("A")));
    // Made after the warm-up, so the longest gap between its pings covers the second dictation and
    // not the building of the flow and HUD.
    MainThreadPing ping;
    ASSERT_TRUE(dictate());
    EXPECT_LT(ping.longestGapMs(), longestUnblockedGapMs);
    // Without this, a run that never asked the silent application would pass the timing check for
    // the wrong reason.
    EXPECT_GE(bus.silentCalls(), 1) << "the silent application was asked";
    EXPECT_EQ(inserter.inserted.size(), 2);
}

// A dictation into a named conversation, the user's correction of it in the field and the
// dictionary review that follows, diagnostic logging on: no log file in the data folder, no
// log line and nothing printed holds a word the user said or typed, or the conversation's
// name. The learnt term may stand only in the lines about that term.
TEST_F(VoiceFlow, NoLogHoldsTheUsersWordsOrTheChatName)
{
    // The shared logs outlive a single test, so both are pointed at this test's data folder before
    // anything is dictated; the file search below then finds them.
    DebugLog::useFolderForShared(root.orvaneFolder());
    JsonLinesSampleLog::useFolderForShared(root.orvaneFolder());
    const QString chatName = QStringLiteral("Ylvastra 读书会");
    const QString bundle = QStringLiteral("com.example.chatter");
    const VoiceChatTarget conversation = VoiceChatTarget::windowInput(QStringLiteral("Chatter"), bundle,
        QStringLiteral("me"), QStringLiteral("77"), QStringLiteral("w1"), QStringLiteral("c1"), std::nullopt,
        QStringLiteral("ax"), chatName);
    parts.locator->setLocation({conversation, conversation.scope, QStringLiteral("ax"), std::nullopt});
    inserter.target = RunningApplication {.processIdentifier = 77, .bundleIdentifier = bundle,
                                          .localizedName = QStringLiteral("Chatter")};
    setPolishing(true);
    const QString term = QStringLiteral("Zorvalix");
    // What the review model answers: one candidate that maps the misheard marker, as an alias, to
    // the term the user typed. It is JSON inside a string, as the reply below carries it as the
    // text of a message.
    const QString reviewAnswer = QString::fromUtf8(QJsonDocument(QJsonObject {{"should_review", true},
        {"candidates", QJsonArray {QJsonObject {{"canonical", term}, {"aliases", QJsonArray {QStringLiteral("zorblax")}},
                                                {"confidence", 0.95}}}}}).toJson(QJsonDocument::Compact));
    // One server plays both models and tells them apart by the path: `/responses` is the
    // dictionary review, anything else the polishing stream.
    server.setHandler([&](const LoopbackHttpRequest& request) {
        if (request.path().endsWith("/responses"))
            return LoopbackHttpReply::json(200, {{"output", QJsonArray {QJsonObject {{"type", "message"},
                {"content", QJsonArray {QJsonObject {{"type", "output_text"}, {"text", reviewAnswer}}}}}}}});
        return LoopbackHttpReply::sse({chunk(polished), "[DONE]"});
    });
    recorder.said(spoken);
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("Chatter")));
    StandardOutputCapture output(root.path());

    const bool dictated = dictate();
    // The test framework prints failures to standard output. Taking the capture first ends the
    // redirection, so the messages of the ASSERTs below reach the terminal.
    if (!dictated || inserter.inserted.size() != 1 || !inserter.correction)
        output.take();
    ASSERT_TRUE(dictated);
    ASSERT_EQ(inserter.inserted.size(), 1);
    // The callback through which the inserter reports a correction in the field. It has to be set
    // by now, or the retyping below could not be played.
    ASSERT_TRUE(inserter.correction);
    // The user retypes the word in the field.
    const QString inserted = inserter.inserted.constFirst();
    QString corrected = inserted;
    // Replaces each occurrence, so it works for the polished text with one marker word and for the
    // raw transcript with two.
    corrected.replace(QStringLiteral("zorblax"), term);
    ASSERT_NE(corrected, inserted);
    // The observation holds the changed word as a pair and the whole field text before and after.
    // Both texts contain words of the user, which is what makes this path worth checking for
    // leaks.
    ExternalCorrectionObservation observation;
    observation.originalText = QStringLiteral("zorblax");
    observation.correctedText = term;
    observation.fullOriginalText = inserted;
    observation.fullCorrectedText = corrected;
    inserter.correction(observation);
    // Learning is over when no review runs or waits and the term is the first dictionary entry. An
    // empty queue alone would also be true before the review had begun.
    const bool learnt = waitUntil([&] {
        const QList<DictionaryEntry> dictionary = store().snapshot().userDictionary;
        return store().runningDictionaryReviews() == 0 && store().waitingDictionaryReviews() == 0 && !dictionary.isEmpty()
            && dictionary.constFirst().term == term;
    }, 10s);
    // Whatever is still buffered is written out first, so the search below reads complete files.
    // The printed output is taken after that, so it includes what the flushing itself logs.
    store().flushPersistence();
    DebugLog::shared().flush();
    IntentTrainingLog::shared().flush();
    AssistantImageRoutingLog::shared().flush();
    const QByteArray printed = output.take();
    ASSERT_TRUE(learnt) << "the review learnt nothing, so the test saw no review log";

    // Every log: the files in the data folder but the store's own records of the user's
    // notes and sent messages, the shared debug log wherever it was opened, the flow's
    // log and standard output.
    QList<std::pair<QString, QString>> logs;
    // Hidden files are included because a temporary copy starts with a dot.
    QDirIterator files(root.orvaneFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QStringList records {QStringLiteral("store.json"), QStringLiteral("history.json")};
    while (files.hasNext()) {
        const QString path = files.next();
        // A record's temporary copy is the record being written.
        const QString name = QFileInfo(path).fileName();
        // Leaves out the store's own records and their temporary copies. For `.store.json.Ab12`,
        // `mid(1)` drops the dot and `section` keeps the first two parts, giving `store.json`,
        // which is in the list; a hidden file of any other name is searched.
        if (!records.contains(name) && !(name.startsWith(QLatin1Char('.')) && records.contains(name.mid(1).section(QLatin1Char('.'), 0, 1))))
            logs.append({path, QString::fromUtf8(TempDataRoot::readFile(path))});
    }
    const QString debugLog = QString::fromUtf8(TempDataRoot::readFile(DebugLog::shared().url()));
    // The three entries show that the correction, the review and the metrics did reach the debug
    // log. Only then does the absence of the user's words in it mean something.
    for (const char* logged : {"dictionaryExternalCorrection", "dictionaryReviewAI changes=1", "transcriptionMetric"})
        ASSERT_TRUE(debugLog.contains(QString::fromLatin1(logged))) << logged << " was not logged:\n" << debugLog.toStdString();
    logs.append({DebugLog::shared().url(), debugLog});
    logs.append({QStringLiteral("flow log"), log.lines().join(QLatin1Char('\n'))});
    logs.append({QStringLiteral("standard output"), QString::fromUtf8(printed)});

    for (const auto& [name, text] : logs) {
        SCOPED_TRACE(name.toStdString());
        // Four strings: the marker, a stretch of the sentence without the marker, the full chat
        // name, and its first word alone in case a log shortens the name.
        for (const QString& words : {QStringLiteral("zorblax"), QStringLiteral("文件发给我"), chatName, QStringLiteral("Ylvastra")})
            EXPECT_FALSE(text.contains(words)) << words.toStdString() << " in:\n" << text.toStdString();
        // The learnt term is allowed, but only in lines about learning or reviewing it; a line of
        // another kind that holds it would be repeating the user's text.
        for (const QString& line : text.split(QLatin1Char('\n')).filter(term))
            EXPECT_TRUE(line.contains(QStringLiteral("dictionaryLearn")) || line.contains(QStringLiteral("dictionaryReview")))
                << line.toStdString();
    }
}

// MARK: translation

TEST_F(VoiceFlow, TranslationRecordsItsStagesAndEchoesWhatWasSaid)
{
    // Echoing is set per language, so it is switched on for the one this translation will use.
    translation.setEchoEnabled(true, translation.selectedLanguage());
    server.enqueue(LoopbackHttpReply::sse({chunk(QStringLiteral("Send me the file.")), "[DONE]"}));
    recorder.said(QStringLiteral("把文件发给我"));
    inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("A")));

    ASSERT_TRUE(dictate(HotKeyAction::translation));

    EXPECT_EQ(inserter.inserted, QStringList {QStringLiteral("Send me the file.")});
    // Has to appear in this order, though other stages may stand in between: each search starts
    // right after the stage found before it.
    const QStringList expected {QStringLiteral("translation_response_wait"), QStringLiteral("translation_first_data_wait"),
        QStringLiteral("translation_first_token_wait"), QStringLiteral("translation_receive"), QStringLiteral("llm_translation"),
        QStringLiteral("llm_transcript_polishing")};
    const QStringList names = stageNames();
    qsizetype from = 0;
    for (const QString& name : expected) {
        // An absent or misplaced name gives -1, which is below `from` and fails the check; the
        // search then starts again at 0, so the remaining names are still reported.
        const qsizetype at = names.indexOf(name, from);
        EXPECT_GE(at, from) << name.toStdString();
        from = at + 1;
    }
    // The polishing stage is recorded although it does not run, with the reason for skipping it,
    // so the metrics of a translation show why there was no second model call.
    EXPECT_EQ(stageDetail(QStringLiteral("llm_transcript_polishing")), QStringLiteral("status=skipped gateReason=translation"));
    EXPECT_TRUE(overlays.calls.contains(QStringLiteral("echo:把文件发给我")));
}

// The translation is lost but not the input: the source words become a note, the draft from before
// is left alone, and nothing untranslated is pasted in its place.
TEST_F(VoiceFlow, AFailedTranslationInsertsNothingButKeepsWhatWasSaid)
{
    server.enqueue(LoopbackHttpReply::json(500, QJsonObject {{"error", QJsonObject {{"message", "overloaded"}}}}));
    // The default reply is the same error, so any further request is refused as well and no retry
    // can succeed.
    server.setDefaultReply(LoopbackHttpReply::json(500, QJsonObject {{"error", QJsonObject {{"message", "overloaded"}}}}));
    store().setDraftText(QStringLiteral("草稿"));
    recorder.said(QStringLiteral("把文件发给我"));

    ASSERT_TRUE(dictate(HotKeyAction::translation));

    EXPECT_TRUE(inserter.inserted.isEmpty());
    EXPECT_EQ(hud().model().phase(), Phase::failed);
    // Formatting the template with an empty argument gives its fixed part in the interface
    // language, and the detail that follows is left open.
    EXPECT_TRUE(hud().model().status().startsWith(L10n::format(QStringLiteral("翻译失败：{0}"), QString())))
        << hud().model().status().toStdString();
    EXPECT_EQ(noteTexts(), QStringList {QStringLiteral("把文件发给我")});
    EXPECT_EQ(store().draftText(), QStringLiteral("草稿"));
    EXPECT_TRUE(stageDetail(QStringLiteral("llm_translation")).value_or(QString()).startsWith(QStringLiteral("status=failed target=")));
    EXPECT_EQ(flow().criticalSection().depth(), 0);
}

// MARK: insertion

TEST_F(VoiceFlow, InsertionOutcomesBecomeStatusTexts)
{
    recorder.said(QStringLiteral("你好"));
    // Scheduled first, then confirmed: both texts and one resume.
    press(HotKeyAction::voiceInput);
    press(HotKeyAction::voiceInput);
    // No result was queued, so the insertion stays open after the inserter has been asked. The
    // test can look at the text shown in between.
    ASSERT_TRUE(waitUntil([this] { return inserter.inserted.size() == 1; }));
    EXPECT_EQ(store().lastCaptureMessage(), QStringLiteral("文字已就绪，正在回填。"));
    inserter.complete(TargetInsertionResult::confirmedIn(QStringLiteral("A")));
    ASSERT_TRUE(settle());
    EXPECT_EQ(store().lastCaptureMessage(), QStringLiteral("已确认插入到 A。"));
    // The run left its critical section on the first result. The second one below arrives when
    // there is nothing left to end.
    EXPECT_EQ(log.linesWith(QStringLiteral("criticalSection exited")).size(), 1);
    // A late second result changes the text only.
    inserter.complete(TargetInsertionResult::confirmedIn(QStringLiteral("B")));
    EXPECT_EQ(store().lastCaptureMessage(), QStringLiteral("已确认插入到 B。"));
    EXPECT_EQ(flow().criticalSection().depth(), 0);

    // No target: the message shows once, on the HUD's failure row (no toast over it), and
    // the note is kept.
    recorder.said(QStringLiteral("再见"));
    inserter.firstResults.push_back(TargetInsertionResult::make(Kind::noTargetApp));
    ASSERT_TRUE(dictate());
    EXPECT_EQ(store().lastCaptureMessage(), QStringLiteral("当前没有可靠输入目标，文字留在剪贴板，请手动粘贴。"));
    // The HUD and the store tell the same message, so the user does not meet two wordings of one
    // outcome.
    EXPECT_EQ(hud().model().status(), store().lastCaptureMessage().value_or(QString()));
    EXPECT_FALSE(overlays.calls.contains(
        QStringLiteral("toast:") + L10n::message(QStringLiteral("当前没有可靠输入目标，文字留在剪贴板，请手动粘贴。"))));
    EXPECT_EQ(noteTexts().last(), QStringLiteral("再见"));
    EXPECT_EQ(hud().model().phase(), Phase::failed);
}

// The inserter is asked and never answers. The run must still end by itself, leave its critical
// section, keep the text as a note and tell the user where to find it.
TEST_F(VoiceFlow, ASilentInserterIsGivenUpAfterFifteenSeconds)
{
    recorder.said(QStringLiteral("你好"));
    QDateTime asked;
    inserter.onInsert = [&] { asked = clock->now(); };
    // The wait is the run's own, on its clock.
    press(HotKeyAction::voiceInput);
    press(HotKeyAction::voiceInput);

    // Five real seconds are enough although the wait is fifteen, because the run sleeps on the
    // fixture's fast clock.
    ASSERT_TRUE(settle(5s));
    ASSERT_EQ(inserter.inserted.size(), 1);

    EXPECT_TRUE(asked.isValid());
    // The length of the sleep is read from the clock's own record, so the check does not depend on
    // how fast the machine is.
    EXPECT_TRUE(clock->sleeps().contains(std::chrono::milliseconds(15000)));
    EXPECT_EQ(store().lastCaptureMessage(), L10n::fill(VoiceInsertionWait::timeoutMessage, KeptTextPlaces::voiceBarOrTrayMenu));
    // Giving up also withdraws the request, so the inserter is not left with a paste the run has
    // stopped waiting for.
    EXPECT_TRUE(inserter.calls.contains(QStringLiteral("cancelPendingInsertion")));
    EXPECT_EQ(noteTexts(), QStringList {QStringLiteral("你好")});
    EXPECT_EQ(flow().criticalSection().depth(), 0);
    // A delivery that still lands says so.
    inserter.complete(TargetInsertionResult::confirmedIn(QStringLiteral("A")));
    EXPECT_EQ(store().lastCaptureMessage(), QStringLiteral("已确认插入到 A。"));
}

// The status line belongs to the input that runs now: a delivery given up on that lands
// during the next dictation leaves that dictation's status alone.
TEST_F(VoiceFlow, ALateOutcomeOfAnEarlierDictationLeavesTheCurrentStatus)
{
    recorder.said(QStringLiteral("你好"));
    press(HotKeyAction::voiceInput);
    press(HotKeyAction::voiceInput);
    // Nothing was queued for the inserter, so this lasts until the delivery has been given up on.
    // The first run is then over while its callback can still fire.
    ASSERT_TRUE(settle(5s));
    ASSERT_EQ(inserter.inserted.size(), 1);

    press(HotKeyAction::voiceInput);
    ASSERT_TRUE(recorder.recording);
    // Starting the next recording clears the status of the earlier one, which gives the late
    // result below an empty line it must not fill.
    EXPECT_EQ(store().lastCaptureMessage(), std::nullopt);
    inserter.complete(TargetInsertionResult::confirmedIn(QStringLiteral("A")));
    EXPECT_EQ(store().lastCaptureMessage(), std::nullopt);
}

// Every way a text can fail to reach its field, with diagnostic logging off as it is by
// default: the text stays copyable from the HUD and the status icon's menu, and the status
// says where it is.
TEST_F(VoiceFlow, ATextThatWasNotDeliveredStaysCopyableWithLoggingOff)
{
    DiagnosticLogging::setEnabled(false);
    // The moment at which the refusal arrives: as the inserter's first answer, while the text
    // waits to be pasted, or after the paste was already sent. The run is in a different state
    // each time.
    enum class When { first, afterScheduled, afterDispatch };
    struct Case {
        const char* name;
        When when;
        TargetInsertionResult result;
    };
    const Case cases[] = {
        {"protected", When::first, TargetInsertionResult::blocked(InsertionReason::protectedInput)},
        {"target changed", When::first, TargetInsertionResult::blocked(InsertionReason::targetChanged)},
        {"no target", When::first, TargetInsertionResult::make(Kind::noTargetApp)},
        {"no accessibility", When::first, TargetInsertionResult::make(Kind::missingAccessibility)},
        {"no clipboard", When::first, TargetInsertionResult::blocked(InsertionReason::clipboardUnavailable)},
        {"composing", When::afterScheduled, TargetInsertionResult::retained(InsertionReason::composing)},
        {"focus moved", When::afterScheduled, TargetInsertionResult::retained(InsertionReason::focusChanged)},
        {"gate failed", When::afterScheduled, TargetInsertionResult::retained(InsertionReason::gateFailed)},
        {"gate timed out", When::afterScheduled, TargetInsertionResult::retained(InsertionReason::gateTimedOut)},
        {"clipboard changed", When::afterScheduled, TargetInsertionResult::retained(InsertionReason::clipboardChanged)},
        {"no paste key", When::afterScheduled, TargetInsertionResult::blocked(InsertionReason::noPasteKey)},
        {"not taken", When::afterDispatch, TargetInsertionResult::retained(InsertionReason::pasteNotTakenClipboardSoon)},
        {"unverified, restored", When::afterDispatch, TargetInsertionResult::retained(InsertionReason::unverifiedClipboardSoon)},
        {"unverified, changed", When::afterDispatch, TargetInsertionResult::retained(InsertionReason::unverifiedClipboardChanged)},
        {"cancelled after the keys", When::afterDispatch, TargetInsertionResult::retained(InsertionReason::cancelledAfterPaste)},
    };
    auto& pasteboard = static_cast<SimulatedPasteboard&>(*root.services().pasteboard);
    // Counts the rows. It numbers the spoken text, so that no two rows say the same, and equals
    // the number of insertions expected so far, since the inserter's list is not cleared.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString said = QStringLiteral("第%1句话").arg(++n);
        recorder.said(said);
        // The clipboard starts each row with something of the user's, so the text found there
        // after the click must have come from this row's copy button or delivery.
        pasteboard.writeItem(Pasteboard::textItem(QStringLiteral("用户的剪贴板")));
        if (c.when == When::first)
            inserter.firstResults.push_back(c.result);
        press(HotKeyAction::voiceInput);
        press(HotKeyAction::voiceInput);
        ASSERT_TRUE(waitUntil([&] { return inserter.inserted.size() == n; }));
        if (c.when == When::afterScheduled)
            inserter.complete(c.result);
        // Two answers in a row: the dispatch ends the run, and only then does the refusal come in.
        // The text has to be kept even though its run is over.
        if (c.when == When::afterDispatch) {
            inserter.complete(TargetInsertionResult::dispatchedTo(QStringLiteral("A")));
            ASSERT_TRUE(settle());
            inserter.complete(c.result);
        }
        ASSERT_TRUE(settle());

        const std::optional<UndeliveredTexts::Entry> kept = flow().undeliveredTexts().latest();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->text, said);
        const QString status = store().lastCaptureMessage().value_or(QString());
        // Either the status names the places to copy from, or it says that the text is on the
        // clipboard. Both leave the user with a way to get it.
        EXPECT_TRUE(status.contains(QStringLiteral("可在提示条或托盘菜单中复制")) || status.contains(QStringLiteral("文字留在剪贴板")))
            << status.toStdString();
        // The HUD's failure row says it and copies the text as the user's own copy.
        ASSERT_TRUE(hud().isVisible());
        ASSERT_EQ(hud().model().phase(), Phase::failed);
        EXPECT_EQ(hud().model().status(), status);
        EXPECT_EQ(hud().model().copyLabel(), QStringLiteral("复制文字"));
        // Uses the real button in the panel and not the model alone, so its visibility and its
        // click handler are covered too.
        VoiceHUDView* view = hud().panel()->presentation()->content();
        ASSERT_TRUE(view->copyControl()->isVisibleTo(view));
        view->copyControl()->click();
        ASSERT_EQ(pasteboard.items().size(), 1);
        EXPECT_EQ(pasteboard.items().first().data(Pasteboard::textType), said.toUtf8());
        EXPECT_EQ(hud().model().copyLabel(), QStringLiteral("已复制"));
        // Hides the failure row, so the next row starts without it and cannot pass on an old
        // message.
        EXPECT_TRUE(hud().handleEscape());
        EXPECT_FALSE(hud().isVisible());
        EXPECT_EQ(flow().criticalSection().depth(), 0);
    }
    // The last five, newest first; nothing of them went to disk.
    const QList<UndeliveredTexts::Entry> entries = flow().undeliveredTexts().entries();
    // Fifteen rows were refused. With a capacity of 5 the texts numbered 15 down to 11 remain: the
    // first entry is `n`, the last `n` - 5 + 1 = 11.
    ASSERT_EQ(entries.size(), UndeliveredTexts::capacity);
    EXPECT_EQ(entries.first().text, QStringLiteral("第%1句话").arg(n));
    EXPECT_EQ(entries.last().text, QStringLiteral("第%1句话").arg(n - UndeliveredTexts::capacity + 1));
    QDirIterator files(root.orvaneFolder(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(QStringLiteral("第%1句话").arg(n).toUtf8())) << file.fileName().toStdString();
    }
}

// Two refusals in a row, logging off: both texts stay copyable where this desktop shows
// them, the status icon's menu with a tray host, else the main window, also once the next
// recording and an Escape took the voice bar's row away; no status names a tray that is
// not there.
TEST_F(VoiceFlow, TwoRefusedTextsInARowStayCopyableWhereTheDesktopShowsThem)
{
    DiagnosticLogging::setEnabled(false);
    auto& pasteboard = static_cast<SimulatedPasteboard&>(*root.services().pasteboard);
    // The same copy function serves the tray menu and the window, so both are tested with the
    // program's way of copying for the user.
    const auto copy = [&pasteboard](QString text) { return Pasteboard::copyForUser(&pasteboard, Pasteboard::textItem(text)); };
    const auto onClipboard = [&pasteboard] {
        return pasteboard.items().isEmpty() ? QString() : QString::fromUtf8(pasteboard.items().first().data(Pasteboard::textType).value_or(QByteArray()));
    };
    const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(L10n::catalog());
    // Both rounds use the same flow; only `trayHost` changes. The status texts have to follow it,
    // which they can only do if the host is asked for each time.
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray host" : "no tray host");
        trayHost = tray;
        // The number of the round is part of the text, so a text left from the first round cannot
        // be mistaken for one of the second.
        const QStringList said {QStringLiteral("第一句 %1").arg(int(tray)), QStringLiteral("第二句 %1").arg(int(tray))};
        for (const QString& text : said) {
            recorder.said(text);
            inserter.firstResults.push_back(TargetInsertionResult::blocked(InsertionReason::protectedInput));
            ASSERT_TRUE(dictate());
            ASSERT_EQ(hud().model().phase(), Phase::failed);
            // The store's message and the HUD's row are both checked, in Chinese and in English:
            // the tray is named exactly when there is one, and the window when there is not.
            for (const QString& status : {store().lastCaptureMessage().value_or(QString()), hud().model().status()}) {
                EXPECT_EQ(status.contains(QStringLiteral("托盘")), tray) << status.toStdString();
                const QString english = L10n::message(status, InterfaceLanguage::English, L10n::catalog(), templates);
                EXPECT_EQ(english.contains(QStringLiteral("tray")), tray) << english.toStdString();
                EXPECT_EQ(english.contains(QStringLiteral("Vocari window")), !tray) << english.toStdString();
            }
        }
        // A third dictation that succeeds takes the failure row away. From here on the voice bar
        // offers neither text, and the tray menu or the window has to.
        recorder.said(QStringLiteral("下一句"));
        inserter.firstResults.push_back(TargetInsertionResult::confirmedIn(QStringLiteral("A")));
        ASSERT_TRUE(dictate());
        hud().handleEscape();
        EXPECT_NE(hud().model().phase(), Phase::failed);

        if (tray) {
            StatusTrayIcon::Hooks hooks;
            hooks.showMainWindow = [](const QString&) {};
            hooks.log = [](const QString&) {};
            hooks.undelivered = &flow().undeliveredTexts();
            hooks.copyText = copy;
            // Declared before the icon, so they are destroyed after it: the icon is handed their
            // addresses.
            QAction open(QStringLiteral("Open")), quit(QStringLiteral("Quit"));
            StatusTrayIcon icon(std::move(hooks), &open, &quit);
            // At least two, because the second round still holds the texts of the first. The list
            // starts with the newest, so index 1 is the first sentence and index 0 the second.
            ASSERT_GE(icon.copyActions().size(), 2);
            icon.copyActions().at(1)->trigger();
            EXPECT_EQ(onClipboard(), said.at(0));
            icon.copyActions().at(0)->trigger();
            EXPECT_EQ(onClipboard(), said.at(1));
        } else {
            KeptTextsView window(flow().undeliveredTexts(), copy);
            EXPECT_FALSE(window.isHidden());
            const QList<QPushButton*> buttons = window.copyButtons();
            ASSERT_GE(buttons.size(), 2);
            buttons.at(1)->click();
            EXPECT_EQ(onClipboard(), said.at(0));
            // The label on the button is changed to the copied text some time after the click, so
            // it is waited for before the other button is used.
            EXPECT_TRUE(waitUntil([&] { return buttons.at(1)->text() == L10n::text(QStringLiteral("已复制")); }));
            buttons.at(0)->click();
            EXPECT_EQ(onClipboard(), said.at(1));
        }
    }
}

// A run given up on keeps its text too, and a cancel by the user keeps it without the HUD
// coming back.
TEST_F(VoiceFlow, ATimedOutOrCancelledDeliveryKeepsItsText)
{
    DiagnosticLogging::setEnabled(false);
    recorder.said(QStringLiteral("等太久的话"));
    // No result is queued, so this dictation runs until the wait for the inserter is over and ends
    // with the timeout message.
    ASSERT_TRUE(dictate());
    EXPECT_EQ(store().lastCaptureMessage(), L10n::fill(VoiceInsertionWait::timeoutMessage, KeptTextPlaces::voiceBarOrTrayMenu));
    ASSERT_TRUE(flow().undeliveredTexts().latest().has_value());
    EXPECT_EQ(flow().undeliveredTexts().latest()->text, QStringLiteral("等太久的话"));
    EXPECT_EQ(hud().model().copyLabel(), QStringLiteral("复制文字"));
    EXPECT_TRUE(hud().handleEscape());

    recorder.said(QStringLiteral("取消的话"));
    press(HotKeyAction::voiceInput);
    press(HotKeyAction::voiceInput);
    // Two, because the delivery that timed out is still in the list.
    ASSERT_TRUE(waitUntil([&] { return inserter.inserted.size() == 2; }));
    // The user cancels while the insertion is open; the inserter's own answer, cancelled before
    // the paste, comes only after that. The text must be kept, but the HUD must not be shown again
    // for it.
    hud().cancel();
    inserter.complete(TargetInsertionResult::retained(InsertionReason::cancelledBeforePaste));
    ASSERT_TRUE(settle());
    EXPECT_EQ(flow().undeliveredTexts().latest()->text, QStringLiteral("取消的话"));
    EXPECT_FALSE(hud().isVisible());
}

// A paste the desktop did not let through names why: its refused or missing paste
// permission, or its stopped portal, but only for the failure that is theirs.
TEST_F(VoiceFlow, AFailedPasteNamesTheDesktopsPartInIt)
{
    DiagnosticLogging::setEnabled(false);
    const QString portalGone = QStringLiteral("桌面门户已停止，暂时无法自动粘贴；文字留在剪贴板，请手动粘贴。");
    // `refusal` is what the permission probe reports, `result` what the inserter answers. The
    // expected status depends on the pair, so the same result stands in the table with different
    // refusals.
    struct Case {
        const char* name;
        QString refusal;
        TargetInsertionResult result;
        QString status;
    };
    // A stopped portal is named where the paste itself could not be made or was not allowed. A
    // protected field keeps its own message even then, because the portal is not what stopped that
    // paste.
    const Case cases[] = {
        {"no keys, portal here", QString(), TargetInsertionResult::blocked(InsertionReason::cannotPaste), InsertionReason::cannotPaste},
        {"no keys, portal stopped", QStringLiteral("portalGone"), TargetInsertionResult::blocked(InsertionReason::cannotPaste), portalGone},
        {"protected, portal stopped", QStringLiteral("portalGone"), TargetInsertionResult::blocked(InsertionReason::protectedInput),
         L10n::fill(InsertionReason::protectedInput, KeptTextPlaces::voiceBarOrTrayMenu)},
        // A portal away is itself what keeps the paste from being allowed.
        {"not allowed while the portal is stopped", QStringLiteral("portalGone"), TargetInsertionResult::make(Kind::missingAccessibility),
         portalGone},
        {"accessibility bus off", QString(), TargetInsertionResult::make(Kind::missingAccessibility),
         QStringLiteral("文字留在剪贴板。请在系统设置里允许 Vocari 使用辅助功能。")},
        {"app id unknown", QStringLiteral("appIdUnknown"), TargetInsertionResult::make(Kind::missingAccessibility),
         QStringLiteral("桌面不认识 Vocari 的桌面文件，无法自动粘贴；文字留在剪贴板，请手动粘贴。请确认它已安装后重新打开 Vocari。")},
        {"paste refused", QStringLiteral("remoteDesktopRefused"), TargetInsertionResult::make(Kind::missingAccessibility),
         QStringLiteral("桌面拒绝了远程桌面权限，无法自动粘贴；文字留在剪贴板，请手动粘贴。")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the dictation, so the probe already gives this answer when the flow words the
        // failure.
        permissions.setAccessibilityRefusal(c.refusal);
        recorder.said(QStringLiteral("第%1句话").arg(++n));
        inserter.firstResults.push_back(c.result);
        ASSERT_TRUE(dictate());
        EXPECT_EQ(store().lastCaptureMessage(), c.status);
        ASSERT_TRUE(hud().isVisible());
        EXPECT_EQ(hud().model().status(), c.status);
        EXPECT_EQ(hud().model().copyLabel(), QStringLiteral("复制文字"));
        EXPECT_TRUE(hud().handleEscape());
    }
}

// Nothing tells the user a text was kept without saying where to take it from, and the
// place it names is there: the tray menu only where a tray host shows it, else the
// program's window; the voice bar only when its row offers the text. In every language.
TEST(InsertionReasons, EveryTextThatSaysKeptNamesAPlaceThatExists)
{
    // Listed by hand: a new reason is covered only once it is added here. The timeout message
    // belongs to the run and not to the inserter, but follows the same rules.
    const QString reasons[] = {InsertionReason::targetChanged, InsertionReason::noActiveInput, InsertionReason::clipboardUnavailable,
        InsertionReason::protectedInput, InsertionReason::composing, InsertionReason::focusChanged, InsertionReason::cannotPaste,
        InsertionReason::noPasteKey, InsertionReason::invalidCaret, InsertionReason::internalUnconfirmed,
        InsertionReason::clipboardChanged, InsertionReason::gateFailed, InsertionReason::unverifiedOnClipboard,
        InsertionReason::unverifiedClipboardSoon, InsertionReason::unverifiedClipboardChanged,
        InsertionReason::cancelledAfterPaste, InsertionReason::cancelledBeforePaste, InsertionReason::pasteNotTakenClipboardSoon,
        InsertionReason::gateTimedOut, VoiceInsertionWait::timeoutMessage};
    // `english` is the end of the sentence expected on this desktop. The four rows cover the
    // combinations of a tray host and a row on the voice bar.
    struct Desktop {
        const char* name;
        bool trayHost;
        bool onVoiceBar;
        const char* english;
    };
    const Desktop desktops[] = {
        {"tray host, voice bar", true, true, "the voice bar or the tray menu."},
        {"no tray host, voice bar", false, true, "the voice bar or the Vocari window."},
        {"tray host, no row", true, false, "from the tray menu."},
        {"no tray host, no row", false, false, "from the Vocari window."},
    };
    // Built once from the whole catalog. A filled status is no longer a catalog key, so
    // translating it needs the templates to recognise the frame around the place.
    const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(L10n::catalog());
    for (const Desktop& desktop : desktops) {
        SCOPED_TRACE(desktop.name);
        const KeptTextPlaces places([&] { return desktop.trayHost; });
        for (const QString& reason : reasons) {
            SCOPED_TRACE(reason.toStdString());
            EXPECT_FALSE(reason.contains(QStringLiteral("历史")));
            // A reason that promises a copy carries the placeholder `{0}`, which is filled with
            // the places of this desktop.
            const bool saysWhere = reason.contains(QStringLiteral("可在{0}中复制"));
            // One or the other: a text has the placeholder, or it says that the text is on the
            // clipboard and does not use the word for kept.
            EXPECT_TRUE(saysWhere || (!reason.contains(QStringLiteral("保留")) && reason.contains(QStringLiteral("文字留在剪贴板"))));
            if (!saysWhere)
                continue;
            // With a tray host and a row on the voice bar this names both; without either it names
            // the window alone.
            const QString status = places.fill(reason, desktop.onVoiceBar);
            EXPECT_EQ(status.contains(QStringLiteral("托盘")), desktop.trayHost) << status.toStdString();
            EXPECT_EQ(status.contains(QStringLiteral("提示条")), desktop.onVoiceBar) << status.toStdString();
            for (InterfaceLanguage language : L10n::languages()) {
                const QString shown = L10n::message(status, language, L10n::catalog(), templates);
                EXPECT_FALSE(shown.contains(QStringLiteral("{0}"))) << shown.toStdString();
                // The frame and the place are both translated.
                if (language != InterfaceLanguage::SimplifiedChinese) {
                    // A sentence equal to the Chinese one was not translated at all. The next
                    // check finds the case in which only the frame was translated and the place
                    // inside it stayed Chinese.
                    EXPECT_NE(shown, status);
                    EXPECT_FALSE(shown.contains(places.places(desktop.onVoiceBar))) << shown.toStdString();
                }
                if (language == InterfaceLanguage::English) {
                    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(desktop.english))) << shown.toStdString();
                    EXPECT_EQ(shown.contains(QStringLiteral("tray")), desktop.trayHost) << shown.toStdString();
                }
            }
        }
    }
}

// MARK: endings

TEST_F(VoiceFlow, EveryFailureEndsOnceWithItsMessage)
{
    // `script` makes the recorder fail in one way. `harness` is compared as a prefix, so details
    // may follow it. A row without a `message` is checked by name further down.
    struct Case {
        const char* name;
        std::function<void(ScriptedRecorder&)> script;
        const char* harness;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"no speech", [](ScriptedRecorder& r) { r.fails(SpeechInputError::noSpeechDetected()); }, "no_speech", std::nullopt},
        {"cancelled", [](ScriptedRecorder& r) { r.fails(SpeechInputError::cancelled()); }, "cancelled:cancelled", QStringLiteral("之前")},
        {"audio capture", [](ScriptedRecorder& r) { r.fails(SpeechInputError::audioCaptureFailed(QStringLiteral("麦克风断开"))); },
            "capture_failed:麦克风断开", QStringLiteral("麦克风断开")},
        {"recording failed", [](ScriptedRecorder& r) { r.fails(SpeechInputError::recordingFailed(QStringLiteral("坏了"))); },
            "failed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.completions.clear();
        // The log carries over from row to row, so the number of exits is taken first and has to
        // grow by exactly one.
        const qsizetype exits = log.linesWith(QStringLiteral("criticalSection exited reason=voiceCompletion")).size();
        c.script(recorder);
        press(HotKeyAction::voiceInput);
        // Set between the two presses, when the start has already cleared the status. It shows
        // what the ending does to the line: a cancel leaves the old text, no speech clears it, a
        // failure replaces it.
        store().setLastCaptureMessage(QStringLiteral("之前"));
        press(HotKeyAction::voiceInput);
        ASSERT_TRUE(settle());
        ASSERT_EQ(harness.completions.size(), 1);
        EXPECT_TRUE(harness.completions[0].startsWith(QString::fromUtf8(c.harness))) << harness.completions[0].toStdString();
        if (c.message) {
            EXPECT_EQ(store().lastCaptureMessage(), c.message);
        }
        if (QByteArray(c.name) == "recording failed") {
            EXPECT_TRUE(store().lastCaptureMessage().value_or(QString()).startsWith(QStringLiteral("语音转写失败：")));
        }
        if (QByteArray(c.name) == "no speech") {
            EXPECT_FALSE(store().lastCaptureMessage().has_value());
        }
        EXPECT_EQ(log.linesWith(QStringLiteral("criticalSection exited reason=voiceCompletion")).size(), exits + 1);
        EXPECT_TRUE(hudSettled());
        EXPECT_TRUE(inserter.inserted.isEmpty());
    }

    // The recorder gives up on its own: no completion, the section ends at once.
    press(HotKeyAction::voiceInput);
    // The recorder has already stopped when it reports the fault, so the flow meets the same state
    // here as when a recorder gives up without a second press.
    recorder.recording = false;
    recorder.callbacks.onRecordingHealthFailure(QStringLiteral("麦克风没有采集到声音，请检查输入设备后重试。"));
    EXPECT_EQ(harness.completions.last(), QStringLiteral("capture_failed:麦克风没有采集到声音，请检查输入设备后重试。"));
    EXPECT_EQ(hud().model().phase(), Phase::failed);
    // This ending has its own exit reason, because no completion was started that could leave the
    // section.
    EXPECT_EQ(log.linesWith(QStringLiteral("criticalSection exited reason=recordingHealthFailure")).size(), 1);
    EXPECT_EQ(flow().criticalSection().depth(), 0);
}

// Hearing nothing on the assistant key is not an error: the screenshot taken for the question is
// thrown away and the press serves to toggle the chat panel.
TEST_F(VoiceFlow, AssistantScreenshotEndingsOnlyForTheAssistantFlow)
{
    screenshots.adopts = false;
    recorder.fails(SpeechInputError::noSpeechDetected());
    ASSERT_TRUE(dictate(HotKeyAction::assistantVoiceInput));
    EXPECT_TRUE(screenshots.calls.contains(QStringLiteral("discardCurrent:noSpeechDetected")));
    EXPECT_TRUE(chatPanel.calls.contains(QStringLiteral("toggle:silentAssistantShortcut")));
}

// MARK: the assistant

TEST_F(VoiceFlow, AssistantUtterancesAreHandedOffWithTheirScreenshots)
{
    // Without screenshots.
    recorder.said(QStringLiteral("总结一下"));
    ASSERT_TRUE(dictate(HotKeyAction::assistantVoiceInput));
    // The assistant path ends with a submission, not with a paste. The text goes to the panel as a
    // pending question, and the inserter is neither asked nor prepared.
    ASSERT_EQ(assistant.submissions.size(), 1);
    EXPECT_EQ(assistant.submissions[0].prompt, QStringLiteral("总结一下"));
    EXPECT_TRUE(assistant.submissions[0].screenshots.isEmpty());
    EXPECT_EQ(assistant.submissions[0].wakeSource, QStringLiteral("assistant_voice_hotkey"));
    EXPECT_TRUE(chatPanel.calls.contains(QStringLiteral("pending:正在判断任务...:总结一下")));
    // The section is left when the question is handed over, under its own reason. An exit for a
    // voice completion on top of it would be a second one.
    EXPECT_EQ(log.linesWith(QStringLiteral("criticalSection exited reason=assistantVoiceDispatched")).size(), 1);
    EXPECT_TRUE(log.linesWith(QStringLiteral("exited reason=voiceCompletion")).isEmpty());
    EXPECT_TRUE(inserter.inserted.isEmpty());
    EXPECT_TRUE(inserter.calls.filter(QStringLiteral("prepareInsertion")).isEmpty()) << "nothing to paste: nothing read ahead";
    // Sent: the capture page's composer does not offer the question again as a draft.
    EXPECT_EQ(store().draftText(), QString());

    // With a screenshot whose session ends with nothing: the one current picture goes.
    const QUrl picture = QUrl::fromLocalFile(root.filePath(QStringLiteral("shot.png")));
    // The single current picture is the fallback: it is sent when finalizing the session yields no
    // pictures of its own.
    screenshots.current = picture;
    recorder.said(QStringLiteral("这是什么"));
    ASSERT_TRUE(dictate(HotKeyAction::assistantVoiceInput));
    ASSERT_EQ(assistant.submissions.size(), 2);
    EXPECT_EQ(assistant.submissions[1].screenshots, QList<QUrl> {picture});
    EXPECT_TRUE(screenshots.calls.contains(QStringLiteral("finalize")));
    EXPECT_EQ(flow().criticalSection().depth(), 0);
}

// The store's own screenshot sessions on the simulated screen, whose burst repeats a
// blinking picture: however an assistant input ends, with the burst still running or
// already ended, the only screenshot files left are the ones a turn was handed.
TEST_F(VoiceFlow, AssistantKeyScreenshotsStayOnlyWhenATurnTakesThem)
{
    StoreAssistantScreenshots storeScreenshots(store());
    screenshotsInstead = &storeScreenshots;
    const auto picture = [](Qt::GlobalColor color) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(color);
        return image;
    };
    // The picture grabbed first is green, a colour the burst does not use, so it cannot be taken
    // for a repeat of a burst frame.
    static_cast<SimulatedScreen&>(*root.services().screenGrabber).setGrabSource([&](int, QSize) { return picture(Qt::green); });
    SimulatedScreenshotBurst::Script script;
    // Five frames but only two different pictures, red and blue in turn. With the green one taken
    // first that makes three files, the number the first row expects to be handed on.
    script.frames = {picture(Qt::red), picture(Qt::blue), picture(Qt::red), picture(Qt::blue), picture(Qt::red)};
    auto& burst = static_cast<SimulatedScreenshotBurst&>(*root.services().screenshotBurst);
    const QDir folder(root.orvaneFolder() + QStringLiteral("/Screenshots"));
    // Sorted full paths, so the list can be compared directly with the sorted paths of the
    // submissions.
    const auto filesOnDisk = [&] {
        QStringList files;
        for (const QString& name : folder.entryList(QDir::Files))
            files.append(folder.filePath(name));
        files.sort();
        return files;
    };

    // How the input ends: the key pressed again, the HUD's own button, or Escape while the
    // transcription is held open.
    enum class End { key, hudButton, escapeWhileTranscribing };
    struct Case {
        const char* name;
        std::function<void()> speak;
        End end;
        int handedOn;
    };
    const Case cases[] = {
        {"a question", [&] { recorder.said(QStringLiteral("这是什么")); }, End::key, 3},
        {"only blanks heard", [&] { recorder.said(QStringLiteral("   ")); }, End::key, 0},
        // Not the key: the panel is not toggled, the blank prompt is handed off (and makes no turn).
        {"only blanks, the HUD's button", [&] { recorder.said(QStringLiteral("   ")); }, End::hudButton, 0},
        {"no speech", [&] { recorder.fails(SpeechInputError::noSpeechDetected()); }, End::key, 0},
        {"escape while transcribing", [&] { recorder.said(QStringLiteral("这是什么")); }, End::escapeWhileTranscribing, 0},
    };
    for (const bool burstRuns : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(burstRuns ? "burst running" : "burst ended");
        // Decides whether the burst is still running when the input ends or has finished on its
        // own. Removing the files has to work in both cases, since a running burst could still add
        // some.
        script.holdUntilCancelled = burstRuns;
        burst.setScript(script);
        // Submissions from earlier rows stay in the list; those from this index on belong to this
        // row.
        const qsizetype submissions = assistant.submissions.size();
        recorder.outcomes.clear(); // a transcription cancelled before took none
        c.speak();
        // Keeps the transcription open, so Escape meets a run that is really in that stage and not
        // one already past it.
        recorder.holdsTranscription = c.end == End::escapeWhileTranscribing;
        const qsizetype seeds = log.linesWith(QStringLiteral("assistantVoice screenshot ready")).size();
        press(HotKeyAction::assistantVoiceInput);
        // This input's seed and both pictures are in.
        ASSERT_TRUE(waitUntil([&] {
            // Three conditions together: this row's first picture is logged, all three pictures
            // have an address, and the burst is in the state the row asks for. Ending earlier
            // would test a session that was only half filled.
            return log.linesWith(QStringLiteral("assistantVoice screenshot ready")).size() == seeds + 1
                && store().currentInputScreenshotURLs().size() == 3 && burst.running() == (burstRuns ? 1 : 0);
        }));
        if (c.end == End::hudButton)
            hud().confirm();
        else
            press(HotKeyAction::assistantVoiceInput);
        if (c.end == End::escapeWhileTranscribing) {
            ASSERT_TRUE(waitUntil([this] { return recorder.held != nullptr; }));
            EXPECT_TRUE(hud().handleEscape());
        }
        ASSERT_TRUE(settle());
        ASSERT_TRUE(waitUntil([&] { return burst.running() == 0; }));
        // What may stay on disk is taken from the submissions themselves, so the test compares the
        // files with what the assistant received and not with names of its own.
        QStringList expected;
        for (qsizetype i = submissions; i < assistant.submissions.size(); ++i)
            for (const QUrl& url : assistant.submissions[i].screenshots)
                expected.append(url.toLocalFile());
        expected.sort();
        EXPECT_EQ(expected.size(), c.handedOn);
        // Waited for, because files can be removed after the run has settled.
        EXPECT_TRUE(waitUntil([&] { return filesOnDisk() == expected; })) << filesOnDisk().join(QLatin1Char(' ')).toStdString();
        // Files handed to a turn stay on disk by design; they are removed here so that the next
        // row starts with an empty folder.
        for (const QString& file : filesOnDisk())
            QFile::remove(file);
        recorder.holdsTranscription = false;
    }
}

// Only blanks were heard, so there is no question to ask. The key then works as a switch for the
// panel, and no submission is made, not even an empty one.
TEST_F(VoiceFlow, ASilentAssistantKeyTogglesThePanel)
{
    recorder.said(QStringLiteral("   "));
    ASSERT_TRUE(dictate(HotKeyAction::assistantVoiceInput));
    EXPECT_TRUE(chatPanel.calls.contains(QStringLiteral("toggle:silentAssistantShortcut")));
    EXPECT_TRUE(assistant.submissions.isEmpty());
    EXPECT_EQ(log.linesWith(QStringLiteral("assistantVoice emptyCompletion")).size(), 1);
}

// The capture's error is a log line ("screenshot portal status=cancelled"): the question
// still goes out, without a picture, and the user reads a sentence of ours.
TEST_F(VoiceFlow, AFailedAssistantScreenshotLetsTheQuestionGoOnWithoutTheScreen)
{
    screenshots.adopts = false;
    screenshots.captureFailure = QStringLiteral("screenshot portal status=cancelled");
    recorder.said(QStringLiteral("今天星期几"));
    press(HotKeyAction::assistantVoiceInput);
    const QString sentence = QStringLiteral("没能截取屏幕，这次回答不看屏幕内容。");
    // The notice comes while the recording is still running, so the user knows before finishing
    // the question that the answer will not look at the screen.
    ASSERT_TRUE(waitUntil([&] { return hud().model().notice() == sentence; }));
    EXPECT_TRUE(recorder.recording);
    EXPECT_TRUE(screenshots.calls.contains(QStringLiteral("discardCurrent:assistantScreenshotFailed")));
    press(HotKeyAction::assistantVoiceInput);
    ASSERT_TRUE(settle());
    ASSERT_EQ(assistant.submissions.size(), 1);
    EXPECT_EQ(assistant.submissions[0].prompt, QStringLiteral("今天星期几"));
    EXPECT_TRUE(assistant.submissions[0].screenshots.isEmpty());
    // The technical text of the capture error belongs in the log; none of the calls to the panel
    // may carry it.
    for (const QString& call : chatPanel.calls)
        EXPECT_FALSE(call.contains(QStringLiteral("screenshot portal"))) << call.toStdString();
    // The failed picture does not end the run. Its critical section stays open until the question
    // has been handed over.
    EXPECT_TRUE(log.linesWith(QStringLiteral("exited reason=assistantScreenshotFailed")).isEmpty());
    EXPECT_EQ(flow().criticalSection().depth(), 0);
}

// Whatever the capture failed with, on X11 or through Wayland's portal, the assistant key's
// user reads the same sentence of ours, in the interface language.
TEST_F(VoiceFlow, EveryAssistantScreenshotFailureReadsAsOneSentence)
{
    const char* failures[] = {
        "screenshot portal status=cancelled",
        "screenshot portal status=failed",
        "the screen frame stream did not start within 10 s",
        "The screen could not be read",
    };
    const QString sentence = QStringLiteral("没能截取屏幕，这次回答不看屏幕内容。");
    screenshots.adopts = false;
    // The same flow meets one failure after the other, each ending with a second press that sends
    // the question.
    for (const char* failure : failures) {
        SCOPED_TRACE(failure);
        screenshots.captureFailure = QString::fromUtf8(failure);
        recorder.said(QStringLiteral("今天星期几"));
        press(HotKeyAction::assistantVoiceInput);
        const QString failed = QStringLiteral("screenshot failed continuing=true message=") + QString::fromUtf8(failure);
        // Waits for the log line that holds this failure's own text. The notice reads the same in
        // each round and could not show that this round's failure has arrived.
        ASSERT_TRUE(waitUntil([&] { return log.linesWith(failed).size() == 1; }));
        EXPECT_EQ(hud().model().notice(), sentence);
        const QString english = L10n::text(sentence, InterfaceLanguage::English, L10n::catalog());
        EXPECT_EQ(english, QStringLiteral("Could not capture the screen; this answer does not look at it."));
        press(HotKeyAction::assistantVoiceInput);
        ASSERT_TRUE(settle());
    }
}

// MARK: the program brought to the front

// The chat's tab comes back only for a signed-in user with nothing else on the screen: a
// replayed guide or a regression run keeps it away.
TEST_F(VoiceFlow, BringingTheProgramToTheFrontRevealsTheChatOnlyOutsideTheGuideAndRegressionRuns)
{
    // The last column is true only for a signed-in user with neither the guide nor a regression
    // run. Each other row changes exactly one condition, so a failure points to the one that was
    // overlooked.
    struct Case {
        const char* name;
        bool signedIn;
        bool guide;
        bool harness;
        bool reveals;
    };
    const Case cases[] = {
        {"signed in, nothing else shown", true, false, false, true},
        {"signed out", false, false, false, false},
        {"the guide replayed", true, true, false, false},
        {"a regression run", true, false, true, false},
    };
    // Built once: the three conditions are changed afterwards and have to be read again at each
    // activation.
    flow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signedIn = c.signedIn;
        onboarding.presented = c.guide;
        harness.enabled = c.harness;
        // A reveal recorded in an earlier row would otherwise count for this one.
        chatPanel.calls.clear();
        flow().applicationActivated();
        EXPECT_EQ(chatPanel.calls.contains(QStringLiteral("reveal")), c.reveals) << chatPanel.calls.join(' ').toStdString();
    }
}

// MARK: sign-out

TEST_F(VoiceFlow, SigningOutStopsARecordingThatWouldOtherwiseRunUnseen)
{
    // Replaced before the first press, which builds the HUD and the flow. Nothing holds a pointer
    // to the old clock yet, so it can go.
    clock = std::make_shared<FastClock>(1000);
    press(HotKeyAction::voiceInput);
    ASSERT_TRUE(recorder.recording);

    // The flag and the notification change together: the flow hears of the sign-out through the
    // call, and any question it asks meanwhile gets the new answer.
    signedIn = false;
    flow().signedInChanged(false);

    // The recording is stopped and not finished: finishing would lead on to a transcription and a
    // paste for somebody who has signed out.
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("stop")));
    EXPECT_FALSE(recorder.recording);
    EXPECT_FALSE(hud().isVisible());
    EXPECT_EQ(store().selectedSection(), AppSection::account);
    EXPECT_EQ(log.linesWith(QStringLiteral("criticalSection exited reason=dictationCancelled")).size(), 1);
    // Three minutes of the recorder's own time pass: nothing is transcribed or pasted.
    auto waited = std::make_shared<bool>(false);
    // The clock and the flag are parameters and not captures. The lambda object is gone after this
    // statement, while parameters are copied into the coroutine and stay valid after it has
    // suspended.
    [](std::shared_ptr<FastClock> c, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await c->sleep(180s);
        *done = true;
    }(clock, waited);
    ASSERT_TRUE(waitUntil([&] { return *waited; }));
    EXPECT_TRUE(inserter.inserted.isEmpty());
    EXPECT_FALSE(recorder.calls.contains(QStringLiteral("transcribe")));

    // A pre-roll that had not become a recording yet is withdrawn as well.
    signedIn = true;
    // Here only the key-down was prepared and no recording exists, so the sign-out has to withdraw
    // the pre-roll by itself.
    flow().prepareHotKeyVoiceInput(HotKeyAction::voiceInput, clock->now());
    flow().signedInChanged(false);
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("cancelPreRoll:signedOut")));
}

} // namespace

// MARK: one input, one run

namespace {

// Runs whose stop press has been made, seen from the second input's side.
class VoiceRun : public VoiceFlow {
protected:
    // Stops the first input of `action` and waits until it is in `stage`.
    void stopInto(HotKeyAction action, const QString& stage)
    {
        // Counted before the presses, so the wait below is for a request of this input and not for
        // one of an earlier row. Both the polishing and the translation stage begin with such a
        // request.
        const qsizetype requests = server.requestCount();
        press(action);
        press(action);
        if (stage == QStringLiteral("transcription"))
            ASSERT_TRUE(waitUntil([this] { return recorder.held != nullptr; }));
        else if (stage == QStringLiteral("pasteWait"))
            ASSERT_TRUE(waitUntil([this] { return inserter.inserted.size() == 1; }));
        else
            ASSERT_TRUE(server.waitForRequests(requests + 1, 5s));
    }

    // The notice shown when a new input is turned away because one is still running.
    QString refusal() const { return QStringLiteral("请先结束当前语音输入"); }
};

} // namespace

// A second input must not disturb the first in any of its stages: no new recording, no new HUD
// presentation, no change to the text on its way. As soon as the paste has gone out the next input
// is accepted.
TEST_F(VoiceRun, ASecondStartWhileTheFirstProcessesIsRefusedAndTheFirstIsDelivered)
{
    // With polishing off, the paste-wait row delivers the words as spoken; the other two deliver
    // what the model answers.
    struct Case {
        const char* stage;
        HotKeyAction first;
        QString delivered;
    };
    const Case cases[] = {
        {"polishing", HotKeyAction::voiceInput, polished},
        {"translation", HotKeyAction::translation, QStringLiteral("Send me the file.")},
        {"pasteWait", HotKeyAction::voiceInput, spoken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        const QString stage = QString::fromLatin1(c.stage);
        setPolishing(stage == QStringLiteral("polishing"));
        // The model answers slowly, so the second press comes while it streams.
        const QByteArray answer = c.first == HotKeyAction::translation ? QByteArrayLiteral("Send me the file.") : polished.toUtf8();
        server.setHandler([answer](const LoopbackHttpRequest&) {
            // The empty first chunk opens the stream before any text is there, so the refused
            // presses fall into a run whose answer has begun but is not complete.
            return LoopbackHttpReply::sse({chunk(QString()), chunk(QString::fromUtf8(answer)), "[DONE]"}, 150ms);
        });
        // `stopInto` waits for exactly one insertion, so the entries of the row before have to go.
        inserter.inserted.clear();
        inserter.firstResults.clear();
        // In the paste-wait row no result is queued, which keeps the insertion open until the test
        // completes it further down.
        if (stage != QStringLiteral("pasteWait"))
            inserter.firstResults.push_back(TargetInsertionResult::dispatchedTo(QStringLiteral("A")));
        recorder.said(spoken);
        const qsizetype notesBefore = noteTexts().size();
        const qsizetype startsBefore = recorder.calls.count(QStringLiteral("start"));

        stopInto(c.first, stage);
        // Identifies the HUD's current showing. It has to be the same after the refusals, which
        // proves that none of them hid the HUD or opened it anew.
        const int presentation = hud().presentationToken();
        for (HotKeyAction second : {HotKeyAction::voiceInput, HotKeyAction::translation, HotKeyAction::assistantVoiceInput}) {
            // The key-down is refused on its own, before the press.
            flow().prepareHotKeyVoiceInput(second, clock->now());
            EXPECT_EQ(hud().model().notice(), refusal());
            // Cleared between the key-down and the press, so each of the two has to give its own
            // refusal.
            hud().model().setNotice(QString());
            press(second);
            EXPECT_EQ(hud().model().notice(), refusal());
            hud().model().setNotice(QString());
        }
        // One start for the first input and none for the six refused attempts, two for each of the
        // three keys.
        EXPECT_EQ(recorder.calls.count(QStringLiteral("start")), startsBefore + 1);
        EXPECT_TRUE(hud().isCurrentPresentation(presentation));
        EXPECT_EQ(hud().model().phase(), Phase::processing);
        EXPECT_EQ(log.linesWith(QStringLiteral("reason=userEditedDraft")).size(), 0);

        if (stage == QStringLiteral("pasteWait"))
            inserter.complete(TargetInsertionResult::dispatchedTo(QStringLiteral("A")));
        ASSERT_TRUE(settle());
        EXPECT_EQ(inserter.inserted, QStringList {c.delivered});
        EXPECT_EQ(noteTexts().size(), notesBefore + 1);
        EXPECT_EQ(noteTexts().last(), c.delivered);
        EXPECT_EQ(flow().criticalSection().depth(), 0);

        // Once the paste is out, the next input starts.
        press(HotKeyAction::voiceInput);
        // The second start in this row, so the refusals did not outlast the run they protected.
        EXPECT_EQ(recorder.calls.count(QStringLiteral("start")), startsBefore + 2);
        EXPECT_EQ(store().currentInputMode(), InputMode::voice);
        // Ends the recording just started, so the next row begins with no input running.
        hud().cancel();
        EXPECT_EQ(flow().criticalSection().depth(), 0);
    }
}

// Escape has to reach into whichever stage is running: the held transcription, or the model
// request for polishing or translation. Afterwards there is no paste and no note, the draft is as
// before, and the run has ended once, as cancelled.
TEST_F(VoiceRun, EscapeWhileProcessingEndsTheRunWithNothingPasted)
{
    const char* stages[] = {"transcription", "polishing", "translation"};
    for (const char* name : stages) {
        SCOPED_TRACE(name);
        const QString stage = QString::fromLatin1(name);
        setPolishing(stage == QStringLiteral("polishing"));
        // The server never answers, so a run that reaches the model stays in that stage until
        // Escape ends it.
        server.setHandler([](const LoopbackHttpRequest&) { return LoopbackHttpReply::silence(); });
        recorder.holdsTranscription = stage == QStringLiteral("transcription");
        recorder.said(spoken);
        harness.completions.clear();
        store().setDraftText(QStringLiteral("草稿"));
        const qsizetype exitsBefore = log.linesWith(QStringLiteral("criticalSection exited")).size();
        // Closed connections and requests add up over the rows, so both are counted before the
        // presses.
        const qsizetype closedBefore = server.closedConnections();
        const qsizetype requestsBefore = server.requestCount();

        press(stage == QStringLiteral("translation") ? HotKeyAction::translation : HotKeyAction::voiceInput);
        press(stage == QStringLiteral("translation") ? HotKeyAction::translation : HotKeyAction::voiceInput);
        if (stage == QStringLiteral("transcription"))
            ASSERT_TRUE(waitUntil([this] { return recorder.held != nullptr; }));
        else
            ASSERT_TRUE(server.waitForRequests(requestsBefore + 1, 5s));
        EXPECT_TRUE(hud().handleEscape());

        // A cancelled run must also let go of its request; otherwise the connection would stay
        // open for an answer nobody uses. The transcription row makes no request and has nothing
        // to close.
        if (stage != QStringLiteral("transcription")) {
            // The model peer sees its request go away.
            EXPECT_TRUE(waitUntil([&] { return server.closedConnections() > closedBefore; }, 20s));
        }
        ASSERT_TRUE(settle());
        EXPECT_TRUE(inserter.inserted.isEmpty());
        EXPECT_TRUE(noteTexts().isEmpty());
        // The draft from before the dictation comes back, although the spoken words may have been
        // put in its place during the run.
        EXPECT_EQ(store().draftText(), QStringLiteral("草稿"));
        EXPECT_FALSE(hud().isVisible());
        EXPECT_EQ(harness.completions, QStringList {QStringLiteral("cancelled:cancelled")});
        EXPECT_EQ(log.linesWith(QStringLiteral("criticalSection exited")).size(), exitsBefore + 1);
        EXPECT_EQ(flow().criticalSection().depth(), 0);
        recorder.holdsTranscription = false;
    }
}

// Two kinds of trouble that share the HUD's failure row: a text that could not be delivered and a
// save that could not be written. The second comes from the store and needs no dictation to
// appear.
TEST_F(VoiceRun, ATextNotDeliveredAndAFailedStoreWriteShowOnTheHud)
{
    const TargetInsertionResult refusals[] = {
        TargetInsertionResult::blocked(QStringLiteral("密码输入框不能自动回填，文字已留在剪贴板。")),
        TargetInsertionResult::make(Kind::noTargetApp),
        TargetInsertionResult::make(Kind::missingAccessibility),
    };
    // The first refusal carries a free text and not one of the named reasons, so the row must show
    // whatever message comes with the result.
    for (const TargetInsertionResult& refusal : refusals) {
        SCOPED_TRACE(refusal.diagnosticStatus().toStdString());
        recorder.said(QStringLiteral("你好"));
        inserter.firstResults.push_back(refusal);
        ASSERT_TRUE(dictate());
        EXPECT_TRUE(hud().isVisible());
        EXPECT_EQ(hud().model().phase(), Phase::failed);
        EXPECT_EQ(hud().model().status(), store().lastCaptureMessage().value_or(QString()));
        EXPECT_FALSE(hud().model().status().isEmpty());
        // Told once, there: no toast says it again over the HUD.
        EXPECT_TRUE(overlays.calls.filter(QStringLiteral("toast:")).isEmpty()) << overlays.calls.join(QLatin1Char('|')).toStdString();
        // Escape on the failure row only hides it.
        EXPECT_TRUE(hud().handleEscape());
        EXPECT_FALSE(hud().isVisible());
        EXPECT_EQ(flow().criticalSection().depth(), 0);
    }

    // The store file's place is taken by a folder: the next write fails. A save still on
    // its way may put the file back between the two steps; then both are made again.
    const QString path = root.orvaneFolder() + QStringLiteral("/store.json");
    // The result of the removal is ignored because the file may not exist. Making the folder fails
    // while a file has that name, so the step is repeated until the folder stands.
    ASSERT_TRUE(waitUntil([&] { return (QFile::remove(path) || true) && QDir().mkdir(path); }, 5s));
    AssistantStore::NoteFields fields;
    fields.text = QStringLiteral("写不进去");
    store().addNote(fields);
    // The write happens some time after `addNote` returns, so the failure is waited for, and with
    // no dictation running the HUD has to come up for it by itself.
    ASSERT_TRUE(waitUntil([this] { return hud().isVisible() && hud().model().phase() == Phase::failed; }, 20s));
    EXPECT_TRUE(hud().model().status().startsWith(QStringLiteral("保存失败："))) << hud().model().status().toStdString();
}

// Lengths in the log are in characters as the reader sees them. Counting storage units would give
// other numbers for emoji and combining accents.
TEST_F(VoiceRun, LengthsCountWhatTheUserSeesAsOneCharacter)
{
    // A thumbs-up with a skin tone and an e with a combining acute accent.
    const QString text = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "e\xCC\x81");
    recorder.said(text);
    inserter.firstResults.push_back(TargetInsertionResult::dispatchedTo(QStringLiteral("A")));
    ASSERT_TRUE(dictate());
    ASSERT_EQ(inserter.inserted, QStringList {text});
    const QStringList applied = log.linesWith(QStringLiteral("voiceInput rawTranscriptApplied"));
    ASSERT_EQ(applied.size(), 1);
    // The thumb and its skin tone take four UTF-16 units, the e and its accent two: six units and
    // four code points, but two visible characters. The space after the number keeps a value such
    // as 20 from matching.
    EXPECT_TRUE(applied[0].contains(QStringLiteral(" length=2 "))) << applied[0].toStdString();
    const QStringList ready = log.linesWith(QStringLiteral("voiceInput finalTextReady"));
    ASSERT_EQ(ready.size(), 1);
    EXPECT_TRUE(ready[0].endsWith(QStringLiteral(" length=2"))) << ready[0].toStdString();
}

// Hiding the program's windows is needed only when the screen is really captured. A source that
// does not capture must not make them flicker, and after a capture none may stay hidden.
TEST_F(VoiceRun, OurWindowsStepAsideOnlyForAScreenshotThatIsTaken)
{
    // Counts the times the main window was taken off the screen.
    struct HideCounter : QObject {
        int hides = 0;
        // Returns false so the window still handles the event; the filter counts and changes
        // nothing.
        bool eventFilter(QObject*, QEvent* event) override
        {
            hides += event->type() == QEvent::Hide ? 1 : 0;
            return false;
        }
    };
    QWidget window;
    window.show();
    // Installed after the window was shown and kept for both rounds; only its count is reset.
    HideCounter counter;
    window.installEventFilter(&counter);
    for (const bool capturing : {false, true}) {
        SCOPED_TRACE(capturing ? "capturing" : "stand-in");
        screenshots.capturing = capturing;
        counter.hides = 0;
        const qsizetype readyBefore = log.linesWith(QStringLiteral("assistantVoice screenshot ready")).size();
        press(HotKeyAction::assistantVoiceInput);
        // The log line marks the end of the screenshot step. Hides are counted up to this point,
        // and by now the hidden windows must be back.
        ASSERT_TRUE(waitUntil([&] { return log.linesWith(QStringLiteral("assistantVoice screenshot ready")).size() > readyBefore; }));
        EXPECT_EQ(counter.hides > 0, capturing);
        EXPECT_EQ(hiddenWindows.hiddenCount(), 0);
        hud().cancel();
        // Cancelling the input is followed by showing the window again, so the next round starts
        // with a visible window that could be hidden.
        window.show();
    }
}
