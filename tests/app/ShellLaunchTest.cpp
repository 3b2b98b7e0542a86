/*
 * Starts OrvaneApp on simulated platform services and judges it by what it logs, records and
 * shows. An app is built from options that carry a recorder, hand-driven timers and a captured
 * log; start() is called, and queued launch work runs only when settle() turns the event loop.
 * From then on a test pushes lifecycle events, deliveries from other copies, menu actions or quit
 * requests into the app. Time moves only through advance(), and health checks run on another
 * thread, so drainHealthQueue() comes before their results are read. The log and recorders
 * accumulate, so tests clear them or count from a remembered position.
 */
#include "ShellTestSupport.h"

#include "account/AccountSession.h"
#include "app/MainWindowController.h"
#include "onboarding/OnboardingProgress.h"
#include "onboarding/OnboardingSeam.h"
#include "configuration/L10n.h"
#include "platform/DataFolderLock.h"
#include "platform/simulated/SimulatedSingleInstance.h"
#include "platform/simulated/SimulatedSystemLifecycle.h"
#include "store/AssistantStore.h"
#include "support/DebugLogMessages.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QDir>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using Event = SystemLifecycle::Event;

class ShellLaunch : public ::testing::Test {
protected:
    // Runs start() but does not turn the event loop, so a test can look at the state before the
    // posted launch work. The app belongs to the caller, and as a local of the test body it is
    // destroyed before the fixture members it uses.
    std::unique_ptr<OrvaneApp> launch(OrvaneApp::Options options)
    {
        // Replaces whatever shell the options carried, so that instance() and lifecycle() reach
        // the same simulated objects as the app. A test that needs its own shell must therefore
        // build OrvaneApp directly.
        options.shell = shell;
        auto app = std::make_unique<OrvaneApp>(root.services(), std::move(options));
        app->start();
        return app;
    }
    std::unique_ptr<OrvaneApp> launch() { return launch(recorder.options(timers, log.logger())); }
    // An earlier launch took the guide to its end: it stays closed at launch.
    void finishGuide()
    {
        OnboardingProgress progress;
        progress.finished = true;
        // The progress goes into the user defaults the app is later built on, so this has to be
        // called before launch().
        progress.save(*root.services().userDefaults);
    }

    SimulatedSingleInstance& instance()
    {
        // The cast is unchecked and holds only because shell comes from
        // ShellPlatform::simulated(); with another platform behind the pointer it would be
        // undefined behaviour. The same goes for lifecycle() below.
        return static_cast<SimulatedSingleInstance&>(*shell.singleInstance);
    }
    SimulatedSystemLifecycle& lifecycle()
    {
        return static_cast<SimulatedSystemLifecycle&>(*shell.systemLifecycle);
    }
    // Handles the events already pending and returns. It does not wait for work on other threads:
    // use drainHealthQueue() for health checks and waitUntil() for anything that finishes later.
    void settle() { QCoreApplication::processEvents(); }
    QAction* menuAction(OrvaneApp& app, const QString& source)
    {
        // Looks through the menu's direct entries only and compares displayed text, so the source
        // string is translated first. The first match wins, and null comes back when there is
        // none.
        for (QAction* action : app.applicationMenu()->actions()) {
            if (action->text() == L10n::text(source))
                return action;
        }
        return nullptr;
    }
    std::shared_ptr<ScriptedUpdater> scriptedUpdater()
    {
        AppUpdater::Environment environment;
        // The updater works on the same user defaults as the app, not on a store of its own.
        environment.defaults = root.services().userDefaults;
        return std::make_shared<ScriptedUpdater>(std::move(environment));
    }

    TempDataRoot root;
    ShellPlatform shell = ShellPlatform::simulated();
    CapturedLog log;
    ManualMainTimers timers;
    ShellRecorder recorder;
};

} // namespace

TEST_F(ShellLaunch, ChecksTheTapsAfterLaunchThenEveryFiveSecondsOffTheMainThread)
{
    auto app = launch();
    // The launch check waits for the launch to return.
    EXPECT_TRUE(recorder.tapReasons().isEmpty());
    // The launch check is posted to the main thread's event loop, which is why the list was empty
    // until now and why the check reports the main thread.
    settle();
    ASSERT_FALSE(recorder.tapReasons().isEmpty());
    EXPECT_EQ(recorder.tapReasons().first(), QStringLiteral("launchActivation"));
    EXPECT_TRUE(recorder.tapChecks.first().onMainThread);
    // Showing the window activates the program, which checks the taps too.
    recorder.tapChecks.removeIf([](const auto& check) { return check.reason == QLatin1String("applicationDidBecomeActive"); });
    EXPECT_EQ(log.linesWith(QStringLiteral("appActivation launch completed")).size(), 1);

    ASSERT_EQ(timers.repeats().size(), 1u);
    EXPECT_EQ(timers.repeats().front().interval, 5000ms);
    EXPECT_EQ(timers.repeats().front().leeway, 250ms);
    timers.advance(4999ms);
    // Drained even though no check is expected: otherwise one that came a millisecond early could
    // still be waiting on the other thread and the count would pass wrongly.
    app->drainHealthQueue();
    EXPECT_EQ(recorder.tapReasons().size(), 1);
    // This completes 5000 ms and brings the first watchdog check; the next full 5000 ms brings the
    // second. With the launch check that makes three reasons. The leeway does not delay a tick
    // under these timers.
    timers.advance(1ms);
    app->drainHealthQueue();
    timers.advance(5000ms);
    app->drainHealthQueue();
    recorder.tapChecks.removeIf([](const auto& check) { return check.reason == QLatin1String("applicationDidBecomeActive"); });
    EXPECT_EQ(recorder.tapReasons(),
              (QStringList {QStringLiteral("launchActivation"), QStringLiteral("watchdog"), QStringLiteral("watchdog")}));
    // Positions 1 and 2 are the watchdog checks only because the activation entries were removed
    // just above; position 0 is the launch check.
    EXPECT_FALSE(recorder.tapChecks.at(1).onMainThread);
    EXPECT_FALSE(recorder.tapChecks.at(2).onMainThread);
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("startWatchdog")));
}

TEST_F(ShellLaunch, SleepAndSessionSwitchesPauseTheWatchdogAndWakeRecovers)
{
    auto app = launch();
    settle();
    ASSERT_TRUE(lifecycle().started());
    // Drops what the launch itself recorded, so the exact lists below hold only what the four
    // events caused.
    recorder.calls.clear();
    recorder.tapChecks.clear();

    lifecycle().send(Event::willSleep);
    lifecycle().send(Event::didWake);
    lifecycle().send(Event::sessionDidResignActive);
    lifecycle().send(Event::sessionDidBecomeActive);
    app->drainHealthQueue();

    // The order matters within each event: the watchdog is paused before audio is invalidated, and
    // resumed before audio is prepared again. Session switches touch the watchdog alone and leave
    // audio as it is.
    EXPECT_EQ(recorder.calls, (QStringList {
                                  QStringLiteral("pauseWatchdog true willSleep"),
                                  QStringLiteral("invalidateAudio"),
                                  QStringLiteral("pauseWatchdog false didWake"),
                                  QStringLiteral("prepareAudio"),
                                  QStringLiteral("pauseWatchdog true sessionDidResignActive"),
                                  QStringLiteral("pauseWatchdog false sessionDidBecomeActive"),
                              }));
    // Only the two events that resume the watchdog check the taps, so four events give two checks,
    // both off the main thread.
    EXPECT_EQ(recorder.tapReasons(), (QStringList {QStringLiteral("didWake"), QStringLiteral("sessionDidBecomeActive")}));
    for (const auto& check : recorder.tapChecks)
        EXPECT_FALSE(check.onMainThread) << check.reason.toStdString();
    EXPECT_EQ(log.linesWith(QStringLiteral("lifecycle workspace event=")).size(), 4);
}

TEST_F(ShellLaunch, ALaterCopyOrABrowserReturnBringsTheWindowForward)
{
    struct Case {
        const char* name;
        QStringList urls;
        QString reason; // empty: the window stays hidden and nothing is logged
    };
    // An empty URL list counts as a plain reopen, but a list without a match does nothing. The
    // scheme is matched in lower case only, a query such as "?a=1" does not spoil the match, and
    // two matching URLs still open the window once.
    const Case cases[] = {
        {"plain start", {}, QStringLiteral("distributedReopenRequest")},
        {"browser return", {QStringLiteral("vocari://auth-complete")}, QStringLiteral("accountBrowserReturn")},
        {"scheme in capitals", {QStringLiteral("Vocari://auth-complete")}, {}},
        {"other host", {QStringLiteral("vocari://x")}, {}},
        {"other scheme", {QStringLiteral("https://auth-complete")}, {}},
        {"two matches", {QStringLiteral("vocari://auth-complete?a=1"), QStringLiteral("vocari://auth-complete")},
         QStringLiteral("accountBrowserReturn")},
    };
    auto app = launch();
    settle();
    const QString bundle = root.services().bundle->identifier();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->mainWindow()->hide();
        // The log keeps the lines of earlier cases, so each case looks only at what was added
        // after this count.
        const qsizetype before = log.linesWith(QStringLiteral("mainWindow userOpen")).size();
        instance().deliver({bundle, 7001, QCoreApplication::applicationPid(), c.urls});
        const QStringList shown = log.linesWith(QStringLiteral("mainWindow userOpen")).mid(before);
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty());
            EXPECT_FALSE(app->mainWindow()->isVisible());
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_TRUE(shown.first().contains(QStringLiteral("reason=") + c.reason));
            EXPECT_TRUE(app->mainWindow()->isVisible());
        }
    }
    // A request for another program is not ours.
    app->mainWindow()->hide();
    // The URL list is empty as in the plain start, which does open the window, so the foreign
    // identifier is what decides. The process ids are not the reason: other tests deliver 1 and 2
    // with the right identifier and get the window.
    instance().deliver({QStringLiteral("com.example.other"), 7002, 1, {}});
    EXPECT_FALSE(app->mainWindow()->isVisible());
}

TEST_F(ShellLaunch, ClosingHidesTheWindowAndEndsAShownGuide)
{
    auto app = launch();
    settle();
    QMainWindow* window = app->mainWindow();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), MainWindowController::windowIdentifier);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vocari"));
    ASSERT_TRUE(app->onboarding().restart());

    // close() returns false because the close is refused: the window is hidden instead, the guide
    // is dismissed and no exit is recorded.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(app->onboarding().isPresented());
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding dismissed step=0 reason=userClose")).size(), 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("mainWindow hidden reason=userClose")).size(), 1);
    EXPECT_TRUE(recorder.exits.isEmpty());

    // The same window comes back, also from the task bar's minimised state.
    instance().deliver({root.services().bundle->identifier(), 1, 2, {}});
    // The pointer is unchanged because closing only hid the window; nothing was destroyed or
    // rebuilt.
    EXPECT_EQ(app->mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    window->showMinimized();
    instance().deliver({root.services().bundle->identifier(), 1, 2, {}});
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(ShellLaunch, ASecondMainWindowIsLetGoAndTheFirstStaysTheOne)
{
    auto app = launch();
    settle();
    QMainWindow* first = app->mainWindow();
    ASSERT_TRUE(first && first->isVisible());

    MainWindowController second([] { return new QWidget; }, {}, app->onboarding(), log.logger());
    // The first window already exists, so the second controller ends up pointing at that one and
    // its own is detached.
    second.ensureWindow(QStringLiteral("test"));
    EXPECT_EQ(second.window(), first);
    EXPECT_EQ(log.linesWith(QStringLiteral("mainWindow duplicateDetached visibleMain=true")).size(), 1);
    // A widget released with deleteLater() stays among the top-level widgets until its deferred
    // delete event is handled. No event loop is running here, so those events are sent by hand
    // before counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto mainWindows = [] {
        int count = 0;
        // topLevelWidgets() includes hidden widgets, so a duplicate that was merely hidden would
        // still be counted.
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += widget->objectName() == MainWindowController::windowIdentifier;
        return count;
    };
    EXPECT_EQ(mainWindows(), 1);
    // Letting the duplicate go is no user's close.
    EXPECT_TRUE(log.linesWith(QStringLiteral("mainWindow hidden")).isEmpty());

    // Asked through either controller, the first window comes forward.
    first->hide();
    second.showForUserRequest(QStringLiteral("test"));
    EXPECT_TRUE(first->isVisible());
}

TEST_F(ShellLaunch, EveryShowLogsEachPanelAndLeavesItAsItIs)
{
    auto app = launch();
    settle();
    QWidget shownPanel(nullptr, Qt::Tool);
    shownPanel.setWindowTitle(QStringLiteral("shownTestPanel"));
    shownPanel.resize(200, 60);
    shownPanel.show();
    QWidget hiddenPanel(nullptr, Qt::Tool);
    hiddenPanel.setWindowTitle(QStringLiteral("hiddenTestPanel"));
    // Counted after both panels exist and just before the delivery, so snapshots logged during the
    // launch are left out.
    const qsizetype before = log.linesWith(QStringLiteral("appActivation panelSnapshot")).size();

    // The program's own panels (the HUD's) are logged too; only the test's are counted.
    instance().deliver({root.services().bundle->identifier(), 1, 2, {}});
    const QStringList lines = log.linesWith(QStringLiteral("appActivation panelSnapshot")).mid(before);
    const QStringList shown = lines.filter(QStringLiteral("title=shownTestPanel"));
    const QStringList hidden = lines.filter(QStringLiteral("title=hiddenTestPanel"));
    ASSERT_EQ(shown.size(), 1);
    ASSERT_EQ(hidden.size(), 1);
    EXPECT_TRUE(shown.first().contains(QStringLiteral("visible=true")));
    EXPECT_TRUE(shown.first().contains(QStringLiteral("frame=200x60")));
    EXPECT_TRUE(hidden.first().contains(QStringLiteral("visible=false")));
    EXPECT_TRUE(shownPanel.isVisible());
    EXPECT_FALSE(hiddenPanel.isVisible());
}

TEST_F(ShellLaunch, MenuFollowsTheUpdaterAndTheGuideCommands)
{
    // With the guide already finished it stays closed at launch, so a guide seen later in this
    // test can only come from the menu command.
    finishGuide();
    auto updater = scriptedUpdater();
    auto options = recorder.options(timers, log.logger());
    options.updater = updater;
    auto app = launch(std::move(options));
    settle();
    QAction* check = menuAction(*app, QStringLiteral("立即检查更新"));
    QAction* install = menuAction(*app, QStringLiteral("更新并重新打开"));
    QAction* quit = app->applicationMenu()->findChild<QAction*>(QStringLiteral("quitAction"));
    ASSERT_TRUE(check && install && quit);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QKeySequence::Quit));

    struct State {
        bool enabled, checking, ready;
        bool checkEnabled, installShown;
    };
    // Checking is possible only when the updater is enabled, not busy and has nothing ready;
    // installing is offered once an update is ready. In the last row, enabled with an update
    // ready, the check entry is disabled and the install entry appears.
    const State states[] = {
        {false, false, false, false, false},
        {true, false, false, true, false},
        {true, true, false, false, false},
        {true, false, true, false, true},
    };
    for (const State& s : states) {
        SCOPED_TRACE(testing::Message() << s.enabled << s.checking << s.ready);
        // The actions are read right after scripting with no settle() between, so the menu has to
        // follow the updater synchronously.
        updater->script(s.enabled, s.checking, s.ready);
        EXPECT_EQ(check->isEnabled(), s.checkEnabled);
        EXPECT_EQ(install->isVisible(), s.installShown);
    }

    // Replaying the guide during a voice input is refused with an alert.
    app->mainWindow()->hide();
    recorder.voiceBusy = true;
    menuAction(*app, QStringLiteral("重新体验新手引导"))->trigger();
    ASSERT_EQ(recorder.alerts.size(), 1);
    EXPECT_EQ(recorder.alerts.first().first, L10n::text(QStringLiteral("请先结束当前语音输入")));
    EXPECT_EQ(recorder.alerts.first().second, L10n::text(QStringLiteral("结束后就可以重新体验新手引导。")));
    EXPECT_FALSE(app->onboarding().isPresented());
    EXPECT_FALSE(app->mainWindow()->isVisible());

    // Before sign-in the window shows the sign-in gate, and says the guide follows it.
    recorder.voiceBusy = false;
    ASSERT_FALSE(app->account().isSignedIn());
    menuAction(*app, QStringLiteral("重新体验新手引导"))->trigger();
    EXPECT_TRUE(app->onboarding().isPresented());
    EXPECT_TRUE(app->mainWindow()->isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral("mainWindow userOpen reason=onboardingRestart")).size(), 1);
    // The alerts add up: the first is the refusal during voice input, the second the sign-in
    // notice. Opening the main window afterwards must leave the count at two.
    ASSERT_EQ(recorder.alerts.size(), 2);
    EXPECT_EQ(recorder.alerts.last().first, L10n::text(QStringLiteral("新手引导会在登录后开始")));

    // Opening the main window from the menu ends the guide first.
    menuAction(*app, QStringLiteral("打开主界面"))->trigger();
    EXPECT_FALSE(app->onboarding().isPresented());
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding dismissed step=0 reason=menuOpen")).size(), 1);
    EXPECT_EQ(recorder.alerts.size(), 2);
}

TEST_F(ShellLaunch, QuitWritesTheQueuedStoreBeforeMarkingACleanExit)
{
    auto options = recorder.options(timers, log.logger());
    bool termOnDisk = false;
    // This replaces the recorder's own hook, so it records the call itself to keep its place in
    // the order. It reads store.json at the very moment the exit is marked clean; a store written
    // later would leave termOnDisk false. The flag is declared before the app and so outlives the
    // hook that refers to it.
    options.diagnostics.markCleanExit = [&](const QString& reason) {
        recorder.call(QStringLiteral("cleanExit ") + reason);
        termOnDisk = TempDataRoot::readFile(root.orvaneFolder() + QStringLiteral("/store.json")).contains("Kestrel");
    };
    auto app = launch(std::move(options));
    settle();
    app->store().setManualDictionaryTerm(QStringLiteral("Kestrel"));
    app->store().addDictionaryTerm();

    recorder.calls.clear();
    // Asked for straight after the term was added, with no settle(), so quitting itself has to
    // bring the pending change to disk.
    app->requestQuit();
    EXPECT_EQ(recorder.exits, QList<int> {0});
    EXPECT_TRUE(termOnDisk);
    EXPECT_EQ(recorder.calls,
              (QStringList {QStringLiteral("stopWatchdog"), QStringLiteral("cleanExit applicationWillTerminate")}));
    // The way out is taken once, however often quit is asked for.
    app->requestQuit();
    EXPECT_EQ(recorder.exits, QList<int> {0});
}

TEST_F(ShellLaunch, AQuitTheUpdaterDefersEndsWithItsCycleOrAfterFiveSeconds)
{
    for (const bool cycleEnds : {false, true}) {
        SCOPED_TRACE(cycleEnds ? "cycle ends" : "updater silent");
        ShellRecorder local;
        // Each pass has its own recorder and timers, so exits and elapsed time start from zero.
        // Both are declared before the app and so outlive it.
        ManualMainTimers localTimers;
        auto updater = scriptedUpdater();
        updater->setReply(AppUpdater::TerminateReply::later);
        auto options = local.options(localTimers, log.logger());
        options.updater = updater;
        auto app = launch(std::move(options));
        settle();

        app->requestQuit();
        localTimers.advance(4000ms);
        EXPECT_TRUE(local.exits.isEmpty());
        if (cycleEnds) {
            // Even a declined installation does not keep the program running.
            updater->endCycle(false);
        } else {
            // 4000 + 999 = 4999 ms is still too early; the next millisecond reaches the five
            // seconds and ends the program without the updater's answer.
            localTimers.advance(999ms);
            EXPECT_TRUE(local.exits.isEmpty());
            localTimers.advance(1ms);
        }
        EXPECT_EQ(local.exits, QList<int> {0});
        EXPECT_TRUE(local.calls.contains(QStringLiteral("cleanExit applicationWillTerminate")));
        // In the pass where the cycle ended at 4000 ms, this runs past the five-second limit and
        // shows that the pending timeout does not exit a second time.
        localTimers.advance(5000ms);
        EXPECT_EQ(local.exits, QList<int> {0});
    }
}

TEST_F(ShellLaunch, ALaterCopyHandsOverAndEndsBeforeAnyWindow)
{
    struct Case {
        bool answers;
        int code;
    };
    // A running copy that answers the handover gives exit code 0, a silent one gives 1. In both
    // cases the later copy ends without a window.
    for (const Case c : {Case {true, 0}, Case {false, 1}}) {
        SCOPED_TRACE(c.answers ? "answered" : "silent");
        TempDataRoot local;
        ShellPlatform localShell = ShellPlatform::simulated();
        auto& single = static_cast<SimulatedSingleInstance&>(*localShell.singleInstance);
        single.setRunningCopy(4242, c.answers);
        ShellRecorder localRecorder;
        auto options = localRecorder.options(timers, log.logger());
        options.shell = localShell;
        options.arguments = {QStringLiteral("vocari://auth-complete")};
        // Built directly because launch() would put the fixture's shell in place of the local one
        // that has the running copy.
        OrvaneApp app(local.services(), std::move(options));
        app.start();
        // The recorder only notes the ending, so start() returns and the app can still be
        // inspected.
        EXPECT_EQ(localRecorder.endedProcesses, QList<int> {c.code});
        EXPECT_TRUE(app.endedAtLaunch());
        EXPECT_EQ(app.mainWindow(), nullptr);
        EXPECT_FALSE(localRecorder.calls.contains(QStringLiteral("markLaunch")));
        if (c.answers) {
            ASSERT_EQ(single.handedOver().size(), 1);
            EXPECT_EQ(single.handedOver().first().existingPID, 4242);
            EXPECT_EQ(single.handedOver().first().sourcePID, QCoreApplication::applicationPid());
            EXPECT_EQ(single.handedOver().first().urls, QStringList {QStringLiteral("vocari://auth-complete")});
        }
    }
    // Both passes write to the fixture's log, one line each.
    EXPECT_EQ(log.linesWith(QStringLiteral("singleInstance terminateDuplicateEarly currentPID=")).size(), 2);
}

// A copy on another session bus finds no running name to hand over to: the data folder's
// lock ends it before it opens the store beside the first.
TEST_F(ShellLaunch, ACopyWhoseDataFolderIsInUseEndsBeforeTheStore)
{
    const QString folder = root.services().dataFolders->orvaneFolder();
    struct Case {
        const char* name;
        bool heldElsewhere;
    };
    // The free case has to come first: the log is shared by both passes, so the count of in-use
    // lines is 0 and then 1. In the reverse order the free case would find the line left by the
    // held one.
    for (const Case c : {Case {"free", false}, Case {"held", true}}) {
        SCOPED_TRACE(c.name);
        std::optional<DataFolderLock> other;
        if (c.heldElsewhere) {
            // Taking the lock here also relies on the app of the previous pass having let the
            // folder go when it was destroyed at the end of its iteration.
            other.emplace(folder);
            ASSERT_TRUE(other->held());
        }
        ShellRecorder localRecorder;
        auto options = localRecorder.options(timers, log.logger());
        options.shell = shell;
        OrvaneApp app(root.services(), std::move(options));
        app.start();
        EXPECT_EQ(app.endedAtLaunch(), c.heldElsewhere);
        EXPECT_EQ(localRecorder.endedProcesses, c.heldElsewhere ? QList<int> {1} : QList<int> {});
        EXPECT_EQ(localRecorder.calls.contains(QStringLiteral("markLaunch")), !c.heldElsewhere);
        EXPECT_EQ(log.linesWith(QStringLiteral("dataFolder inUse")).size(), c.heldElsewhere ? 1 : 0);
        if (!c.heldElsewhere) {
            // While it runs, the folder is its own.
            const DataFolderLock second(folder);
            // The second lock is refused although it is asked for in the same process, so the lock
            // tells holders apart, not just processes.
            EXPECT_TRUE(second.takenByAnother());
        }
    }
}

TEST_F(ShellLaunch, ADataFolderOpenToOthersIsClosedAtStart)
{
    const QString folder = root.services().dataFolders->orvaneFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray path = QFile::encodeName(folder);
    // Set explicitly because the mode mkpath() gives depends on the umask, while chmod() is not
    // subject to it.
    ASSERT_EQ(::chmod(path.constData(), 0755), 0);
    auto app = launch();
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    // The mask strips the file type bits and leaves the permissions: 0755 has become 0700, so
    // group and others have lost access while the owner keeps it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShellLaunch, WithoutHooksTheLaunchInstallsTheHotKeysAndAttachesTheVoiceFlowWithoutAWindow)
{
    finishGuide();
    // The program's own voice side, reached through the shared log it writes to.
    auto sharedLines = [] { return debugLogMessages(DebugLog::shared(), true); };
    // The shared log belongs to the whole process and may hold lines from earlier tests, so only
    // lines after this position count. The helper below reads the log afresh on every call.
    const qsizetype before = sharedLines().size();
    auto newLinesWith = [&](const QString& part) { return sharedLines().mid(before).filter(part); };

    // Started for a URL that is not ours: no window, and still the hot keys act.
    auto options = recorder.options(timers, log.logger());
    // Clears the recorder's voice hooks, so the app sets up its own hot keys and voice flow.
    options.voice = {};
    options.arguments = {QStringLiteral("vocari://x")};
    auto app = launch(std::move(options));
    settle();
    EXPECT_FALSE(app->mainWindow()->isVisible());
    EXPECT_TRUE(app->voiceInputAttached());
    // The installation can finish after settle() has returned, so its log line is waited for, up
    // to five seconds.
    ASSERT_TRUE(waitUntil([&] { return !newLinesWith(QStringLiteral("hotkeys install completed")).isEmpty(); }, 5s));

    // A later copy brings the window; the flow stays attached once.
    instance().deliver({root.services().bundle->identifier(), 1, 2, {}});
    app->mainWindow()->hide();
    instance().deliver({root.services().bundle->identifier(), 1, 2, {}});
    settle();
    // Two deliveries have shown the window by now, and the single line for each proves that
    // showing it again neither attaches the flow nor installs the hot keys a second time.
    EXPECT_EQ(newLinesWith(QStringLiteral("hotkey router attached")).size(), 1);
    EXPECT_EQ(newLinesWith(QStringLiteral("hotkeys install completed")).size(), 1);

    // A health check on its own queue meets installed hot keys (a sanitiser run sees races).
    timers.advance(OrvaneApp::healthInterval);
    app->drainHealthQueue();
    // Idle: the guide may start again.
    EXPECT_TRUE(app->onboarding().restart());
}
