/*
 * Runs the real updater against a simulated update engine and a loopback HTTP server that grants
 * checks and takes event reports. A check asks the server for a feed, hands over to the engine,
 * and passes through downloading and ready to a countdown and the installation; the tests stop it
 * at these points and change what the user or the engine does. Two kinds of time are in play: the
 * updater's delays run on manual timers that a test advances, while HTTP replies need the real
 * event loop, hence `waitUntil()` and `qWait()`. What the updater told the engine is read from
 * `engine->answers`.
 */
#include "updates/ChatPanelSeam.h"
#include "configuration/L10n.h"
#include "support/LoopbackHttpServer.h"
#include "support/SharedDebugLog.h"
#include "support/WaitUntil.h"
#include "UpdaterFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class BusyChatPanel final : public ChatPanelSeam {
public:
    bool blocksAutomaticUpdate() const override { return busy; }
    bool busy = false;
};

// Expected texts go through the same lookup as the interface, so the comparisons do not depend on
// the language selected.
QString tr(const char* source) { return L10n::text(QString::fromUtf8(source)); }

// An updater over the simulated engine whose update service grants every check.
struct SilentRig : UpdaterFixture {
    SilentRig()
    {
        origin = QUrl(server.baseUrl());
        // Requests other than the eligibility question, such as event reports, get an empty 204.
        // The feed address is put together when the request arrives.
        server.setHandler([this](const LoopbackHttpRequest& request) {
            if (request.path() == "/api/updates/eligibility")
                return LoopbackHttpReply::json(200, {{"feedURL", feedURL()}});
            return LoopbackHttpReply::text(204, {});
        });
        // The `ticket` query value is what the updater later holds as its download ticket and
        // needs for reporting an aborted update.
        engine->script.downloadURL = QUrl(QStringLiteral("https://127.0.0.1/builds/121.tar.gz?ticket=T-7"));
        engine->script.offer = UpdateEngine::Offer {QStringLiteral("121")};
        chatPanel = std::make_shared<BusyChatPanel>();
    }

    QString feedURL() const { return QStringLiteral("https://127.0.0.1:%1/api/updates/feed").arg(server.port()); }

    // Takes the fixture's environment and adds the chat panel, so a test can block the
    // installation by setting `busy`.
    AppUpdater::Environment environment()
    {
        AppUpdater::Environment env = UpdaterFixture::environment();
        env.chatPanel = chatPanel;
        return env;
    }
    // Builds and starts the updater from the rig's present state. Settings the start depends on,
    // such as `updatable`, `profile` or `engine->script.failStart`, must be set before. A second
    // call replaces the updater.
    AppUpdater& started()
    {
        updater = std::make_unique<AppUpdater>(environment());
        updater->start(store.get());
        updater->attach(&recorder);
        return *updater;
    }
    // Checks and lets the engine start the download.
    void reachDownload()
    {
        // Keeps an updater that the test has already started, with whatever was arranged on it.
        if (!updater)
            started();
        updater->check();
        // Also stops waiting when the check ends without a download, so a failed check shows up at
        // once in the next line instead of running into the time limit.
        ASSERT_TRUE(waitUntil([&] { return engine->downloading() || !updater->checking(); }));
        ASSERT_TRUE(engine->downloading());
    }
    // A failed ASSERT leaves just the helper it stands in, so the calling test carries on after
    // it.
    void reachReady()
    {
        reachDownload();
        engine->finishDownload();
        ASSERT_TRUE(updater->ready());
    }
    // Reads the updater's own record of reports, not the server's, so there is no need to wait for
    // the requests to arrive.
    QStringList eventsSent()
    {
        QStringList events;
        for (const AppUpdater::SentEvent& sent : updater->sentEvents())
            events.append(sent.event);
        return events;
    }
    bool installed() const { return engine->answers.contains(QStringLiteral("ready:install")); }
    // The installation follows the "installing" report's answer.
    bool installedSoon() { return waitUntil([&] { return installed(); }, std::chrono::seconds(5)); }

    LoopbackHttpServer server;
    std::shared_ptr<BusyChatPanel> chatPanel;
};

// A test can use its own rig's members directly. The table tests build a separate `SilentRig t`
// for each case instead, so that no state carries over; inside those loops the members must be
// reached through `t`.
class SilentUpdater : public ::testing::Test, public SilentRig {};

TEST_F(SilentUpdater, CopiesThatAreNotInstalledReleasesNeverCheck)
{
    updatable = false;
    AppUpdater& updater = started();
    updater.check();
    // Moves past both the first check and a daily one, so neither timer can be pending unnoticed.
    timers.advance(AppUpdater::firstCheckDelay + AppUpdater::checkInterval);
    // A request would need the event loop to get out, so the loop runs for a moment before the
    // count of zero means anything.
    QTest::qWait(50);
    EXPECT_EQ(updater.status(), tr("本地测试包不自动更新"));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(engine->checks, 0);
}

TEST_F(SilentUpdater, AnEngineThatCannotStartLeavesNoTimers)
{
    engine->script.failStart = true;
    AppUpdater& updater = started();
    EXPECT_EQ(updater.status(), tr("更新失败，当前版本仍可继续使用"));
    timers.advance(AppUpdater::firstCheckDelay + AppUpdater::checkInterval);
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SilentUpdater, ChecksRunFiveSecondsAfterStartThenDaily)
{
    // Without an offer a check ends by itself. A download would keep the updater busy and the
    // daily check would change nothing.
    engine->script.offer.reset();
    AppUpdater& updater = started();
    // A second start must not set up a second timer; the counts of exactly one and then two checks
    // below depend on that.
    updater.start(store.get());
    timers.advance(AppUpdater::firstCheckDelay - 1ms);
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0);
    timers.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return engine->checks == 1; }));
    EXPECT_EQ(updater.status(), tr("已是当前可用的最新版本"));
    EXPECT_FALSE(updater.feedURLText().has_value());
    timers.advance(AppUpdater::checkInterval);
    ASSERT_TRUE(waitUntil([&] { return engine->checks == 2; }));
    // One eligibility question for each check and nothing else: with no offer there is no event to
    // report.
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(SilentUpdater, ACheckWhileCheckingOrReadyChangesNothing)
{
    reachDownload();
    updater->check();
    QTest::qWait(50);
    // The one request is the eligibility question of the first check; the second call did not ask
    // again.
    EXPECT_EQ(server.requestCount(), 1);
    engine->finishDownload();
    // The ready build's report goes out; a check then asks nothing more.
    ASSERT_TRUE(waitUntil([&] { return server.requests().last().path() == "/api/updates/events"; }));
    // Counted after the report has arrived, so that it is not mistaken for a request made by the
    // check below.
    const qsizetype requests = server.requestCount();
    updater->check();
    QTest::qWait(50);
    EXPECT_EQ(engine->checks, 1);
    EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(SilentUpdater, TheEngineMayCheckOnlyWithAGrantedFeedDuringACheck)
{
    AppUpdater& updater = started();
    EXPECT_FALSE(updater.mayCheck());
    // The engine tries to check on its own, with no check of the updater running and no feed
    // granted, and is refused.
    engine->checkNow();
    EXPECT_EQ(engine->answers, QStringList {QStringLiteral("check:refused")});
}

TEST_F(SilentUpdater, DownloadTakesTheTicketAndReadyReportsDownloaded)
{
    reachReady();
    EXPECT_EQ(updater->downloadTicket(), QStringLiteral("T-7"));
    EXPECT_EQ(updater->expectedBuild(), QStringLiteral("121"));
    EXPECT_FALSE(updater->checking());
    EXPECT_EQ(eventsSent(), QStringList {QStringLiteral("downloaded")});
}

TEST_F(SilentUpdater, InformationOnlyOffersAreDismissedAndStagedOnesAreReadyAtOnce)
{
    // The flags after the build mark an offer as information only and as already staged. The first
    // offer is just dismissed, which ends the check, so a second one can run on the same updater.
    engine->script.offer = UpdateEngine::Offer {QStringLiteral("121"), true, false};
    started().check();
    ASSERT_TRUE(waitUntil([&] { return !updater->checking(); }));
    EXPECT_EQ(engine->answers, QStringList {QStringLiteral("offer:dismiss")});
    EXPECT_FALSE(updater->ready());

    engine->answers.clear();
    engine->script.offer = UpdateEngine::Offer {QStringLiteral("122"), false, true};
    updater->check();
    ASSERT_TRUE(waitUntil([&] { return updater->ready(); }));
    EXPECT_EQ(updater->expectedBuild(), QStringLiteral("122"));
    // A staged build is ready without passing through a download.
    EXPECT_FALSE(engine->downloading());
}

TEST_F(SilentUpdater, InstallationWaitsForEveryActivityToEnd)
{
    struct Case {
        const char* name;
        std::function<void(SilentRig&)> arrange;
        bool installs;
    };
    // Apart from the first two cases, which test the limit of 60 s itself, the user has been idle
    // for an hour, so the one arranged condition is what holds the installation back.
    const QList<Case> cases {
        {"idle 60 s", [](SilentRig& t) { t.idle->idleSeconds = 60.0; }, true},
        {"idle 59.9 s", [](SilentRig& t) { t.idle->idleSeconds = 59.9; }, false},
        {"recording", [](SilentRig& t) { t.recorder.setProperty("isRecording", true); }, false},
        {"starting", [](SilentRig& t) { t.recorder.setProperty("isStarting", true); }, false},
        {"transcribing", [](SilentRig& t) { t.recorder.setProperty("isTranscribing", true); }, false},
        {"no recorder", [](SilentRig& t) { t.updater->attach(nullptr); }, false},
        {"chat panel busy", [](SilentRig& t) { t.chatPanel->busy = true; }, false},
        {"store gone", [](SilentRig& t) { t.store.reset(); }, false},
        {"signing in", [](SilentRig& t) { t.accountBusy = true; }, false},
        {"sheet open", [](SilentRig& t) { t.modal = true; }, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SilentRig t;
        t.idle->idleSeconds = 3600;
        t.reachDownload();
        // Arranged while the download is still running, so the condition already holds at the
        // moment the build becomes ready.
        item.arrange(t);
        t.engine->finishDownload();
        t.timers.advance(AppUpdater::countdownLength);
        // An installation has to wait for the answer to the "installing" report, so it gets up to
        // 5 s of real time. The other cases are read at once; `countingDown()` below shows that no
        // countdown is running for them.
        EXPECT_EQ(item.installs ? t.installedSoon() : t.installed(), item.installs);
        if (item.installs) {
            EXPECT_EQ(t.eventsSent(), (QStringList {QStringLiteral("downloaded"), QStringLiteral("installing")}));
            // The pending mark is stored before the program goes down, so that it is there for the
            // next start.
            EXPECT_TRUE(t.defaults().boolValue(AppUpdater::pendingKey).value_or(false));
            ASSERT_FALSE(t.toasts.isEmpty());
            EXPECT_EQ(t.toasts.last().text, tr("新版本已准备好，即将更新并重新打开…"));
            EXPECT_EQ(t.toasts.last().prompt, tr("应用更新"));
        } else {
            EXPECT_EQ(t.updater->status(), tr("新版本已准备好，等待当前操作结束后更新"));
            EXPECT_FALSE(t.updater->countingDown());
        }
    }
}

TEST_F(SilentUpdater, WithoutAutomaticInstallationOnlyInstallNowInstalls)
{
    defaults().setValue(AppUpdater::automaticInstallationKey, false);
    idle->idleSeconds = 3600;
    reachReady();
    EXPECT_EQ(updater->status(), tr("新版本已准备好"));
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0].text, tr("新版本已准备好，可在应用菜单中更新并重新打开。"));
    // The user has been idle for an hour and still nothing is installed: with the setting off,
    // idleness does not start a countdown.
    timers.advance(30s);
    EXPECT_FALSE(installed());

    // Zero idle seconds would hold back an automatic installation; an explicit request goes ahead
    // all the same.
    idle->idleSeconds = 0;
    updater->installNow();
    EXPECT_TRUE(updater->countingDown());
    timers.advance(AppUpdater::countdownLength);
    EXPECT_TRUE(installedSoon());
}

TEST_F(SilentUpdater, InstallNowWaivesIdleButNotWork)
{
    struct Case {
        const char* name;
        std::function<void(SilentRig&, bool)> set;
    };
    const QList<Case> cases {
        {"sheet", [](SilentRig& t, bool on) { t.modal = on; }},
        {"recording", [](SilentRig& t, bool on) { t.recorder.setProperty("isRecording", on); }},
        {"assistant turn", [](SilentRig& t, bool on) { t.chatPanel->busy = on; }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SilentRig t;
        t.defaults().setValue(AppUpdater::automaticInstallationKey, false);
        t.reachReady();
        item.set(t, true);
        t.updater->installNow();
        EXPECT_EQ(t.updater->status(), tr("新版本已准备好，等待当前操作结束后更新"));
        // One poll passes while the obstacle is still there and must not start the installation.
        t.timers.advance(AppUpdater::installPollInterval);
        EXPECT_FALSE(t.installed());
        item.set(t, false);
        // The next poll finds the obstacle gone and starts the countdown, which then needs its
        // full length.
        t.timers.advance(AppUpdater::installPollInterval + AppUpdater::countdownLength);
        EXPECT_TRUE(t.installedSoon());
    }
}

TEST_F(SilentUpdater, ACountdownThatMeetsARecordingStartsOver)
{
    idle->idleSeconds = 3600;
    reachReady();
    ASSERT_TRUE(updater->countingDown());
    recorder.setProperty("isRecording", true);
    // The conditions are checked again when the countdown ends. The recording cancels it before
    // the "installing" report goes out, so "downloaded" remains the one event.
    timers.advance(AppUpdater::countdownLength);
    EXPECT_FALSE(installed());
    EXPECT_FALSE(updater->countingDown());
    EXPECT_EQ(eventsSent(), QStringList {QStringLiteral("downloaded")});

    recorder.setProperty("isRecording", false);
    // The next poll starts a new countdown at its full length; the time already counted is not
    // credited.
    timers.advance(AppUpdater::installPollInterval);
    EXPECT_TRUE(updater->countingDown());
    timers.advance(AppUpdater::countdownLength);
    EXPECT_TRUE(installedSoon());
}

TEST_F(SilentUpdater, AbortsReportByCodeOnlyWithATicket)
{
    struct Case {
        int code;
        const char* event;
    };
    // A null event marks the code that means there is no update: it is neither logged nor reported
    // and leaves the "up to date" status. 4000 and 4999 are tried as two ends of the codes
    // reported as "install_failed", and 5000 falls through to the general "failed".
    const QList<Case> cases {
        {1001, nullptr}, {2001, "download_failed"}, {3001, "signature_failed"}, {3002, "signature_failed"},
        {4000, "install_failed"}, {4999, "install_failed"}, {5000, "failed"},
    };
    for (const Case& item : cases) {
        for (const bool withTicket : {true, false}) {
            SCOPED_TRACE(QStringLiteral("code %1 ticket %2").arg(item.code).arg(withTicket).toStdString());
            SilentRig t;
            SharedDebugLog log;
            // The same address without the query, so the updater gets no ticket. The abort is
            // still logged and shown in the status, but no event is sent.
            if (!withTicket)
                t.engine->script.downloadURL = QUrl(QStringLiteral("https://127.0.0.1/builds/121.tar.gz"));
            t.reachDownload();
            // Requests the installation during the download, so that the check below can show that
            // an abort withdraws the request.
            t.updater->installNow();
            t.engine->abort(item.code);
            EXPECT_FALSE(t.updater->checking());
            EXPECT_FALSE(t.updater->ready());
            EXPECT_FALSE(t.updater->installRequested());
            if (!item.event) {
                EXPECT_EQ(t.updater->status(), tr("已是当前可用的最新版本"));
                EXPECT_TRUE(log.linesWith(QStringLiteral("appUpdate aborted")).isEmpty());
                EXPECT_TRUE(t.eventsSent().isEmpty());
                continue;
            }
            EXPECT_EQ(t.updater->status(), tr("更新失败，当前版本仍可继续使用"));
            EXPECT_EQ(log.linesWith(QStringLiteral("appUpdate aborted")),
                      QStringList {QStringLiteral("appUpdate aborted code=%1").arg(item.code)});
            EXPECT_EQ(t.eventsSent(), (withTicket ? QStringList {QString::fromUtf8(item.event)} : QStringList {}));
        }
    }
}

TEST_F(SilentUpdater, QuitAnswers)
{
    struct Case {
        const char* name;
        bool automatic;
        std::function<void(SilentRig&)> arrange;
        AppUpdater::TerminateReply reply;
    };
    // Quitting during a download is put off in one case: automatic installation is off and the
    // user has not asked for the update. Having either of them lets the quit through at once.
    const QList<Case> cases {
        {"idle, automatic off", false, [](SilentRig& t) { t.started(); }, AppUpdater::TerminateReply::now},
        {"downloading, automatic on", true, [](SilentRig& t) { t.reachDownload(); },
         AppUpdater::TerminateReply::now},
        {"downloading, install requested", false,
         [](SilentRig& t) {
             t.reachDownload();
             t.updater->installNow();
         },
         AppUpdater::TerminateReply::now},
        {"downloading, automatic off", false, [](SilentRig& t) { t.reachDownload(); },
         AppUpdater::TerminateReply::later},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SilentRig t;
        // Written before `arrange`, because that is what creates and starts the updater.
        t.defaults().setValue(AppUpdater::automaticInstallationKey, item.automatic);
        item.arrange(t);
        EXPECT_EQ(t.updater->shouldTerminate(), item.reply);
    }
}

// Quitting with a ready build skips the countdown: no timer is advanced here. The unsent draft,
// the ticket and the pending mark are all in the defaults by the time the answer is `now`.
TEST_F(SilentUpdater, QuitWithAReadyUpdateSavesAndInstallsAtOnce)
{
    reachReady();
    store->setDraftText(QStringLiteral("未完"));
    EXPECT_EQ(updater->shouldTerminate(), AppUpdater::TerminateReply::now);
    EXPECT_TRUE(defaults().boolValue(AppUpdater::pendingKey).value_or(false));
    EXPECT_EQ(defaults().stringValue(AppUpdater::draftKey), QStringLiteral("未完"));
    EXPECT_EQ(defaults().stringValue(AppUpdater::resultTicketKey), QStringLiteral("T-7"));
    EXPECT_TRUE(engine->answers.contains(QStringLiteral("installAtQuit")));
}

TEST_F(SilentUpdater, ADeferredQuitEndsWithTheCycleOrIsRefusedAfterFiveSeconds)
{
    for (const bool cycleEnds : {true, false}) {
        SCOPED_TRACE(cycleEnds ? "cycle ends" : "cycle silent");
        SilentRig t;
        t.defaults().setValue(AppUpdater::automaticInstallationKey, false);
        t.reachDownload();
        // Attached before the quit is requested, so no reply can be missed.
        QSignalSpy replies(t.updater.get(), &AppUpdater::terminationReplied);
        EXPECT_EQ(t.updater->shouldTerminate(), AppUpdater::TerminateReply::later);
        // Putting off the quit also cancels the download that had been accepted.
        EXPECT_EQ(t.engine->answers, (QStringList {QStringLiteral("offer:install"), QStringLiteral("cancel")}));
        // Asking again while the first quit is still open gives the same answer, and must not lead
        // to a second reply later.
        EXPECT_EQ(t.updater->shouldTerminate(), AppUpdater::TerminateReply::later);
        if (cycleEnds)
            t.engine->endCycle();
        // Advanced in both cases. When the cycle has ended, the reply was already true and the
        // limit must add no second one; when it is silent, the limit itself gives the reply, which
        // is false.
        t.timers.advance(AppUpdater::terminationLimit);
        ASSERT_EQ(replies.size(), 1);
        EXPECT_EQ(replies[0][0].toBool(), cycleEnds);
        EXPECT_FALSE(t.updater->awaitingTermination());
    }
}

TEST_F(SilentUpdater, AReadyReportDuringADeferredQuitIsDeclined)
{
    defaults().setValue(AppUpdater::automaticInstallationKey, false);
    reachDownload();
    QSignalSpy replies(updater.get(), &AppUpdater::terminationReplied);
    ASSERT_EQ(updater->shouldTerminate(), AppUpdater::TerminateReply::later);
    // The build becomes ready although the quit has cancelled it. The updater declines it, reports
    // nothing, and lets the quit go ahead without waiting for the time limit.
    engine->finishDownload();
    EXPECT_TRUE(engine->answers.contains(QStringLiteral("ready:decline")));
    EXPECT_TRUE(eventsSent().isEmpty());
    ASSERT_EQ(replies.size(), 1);
    EXPECT_TRUE(replies[0][0].toBool());
}

TEST_F(SilentUpdater, ProfileChangesStartChecksButTheFirstValueDoesNot)
{
    engine->script.offer.reset();
    profile = QStringLiteral("u1");
    AppUpdater& updater = started();
    // The first call just makes the present profile known, so it starts no check.
    updater.profileChanged();
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0);

    struct Step {
        std::optional<QString> profile;
        int checks;
    };
    // The numbers are running totals: a new profile gives 1, the same one again stays at 1,
    // signing out counts as a change and gives 2, and signing in again gives 3.
    const QList<Step> steps {
        {QStringLiteral("u2"), 1}, {QStringLiteral("u2"), 1}, {std::nullopt, 2}, {QStringLiteral("u1"), 3},
    };
    for (const Step& step : steps) {
        profile = step.profile;
        updater.profileChanged();
        // Returns at once when the profile did not change, as no check was started.
        ASSERT_TRUE(waitUntil([&] { return !updater.checking(); }));
        EXPECT_EQ(engine->checks, step.checks);
    }
}

TEST_F(SilentUpdater, ADismissalClearsTheReadyUpdate)
{
    defaults().setValue(AppUpdater::automaticInstallationKey, false);
    reachReady();
    engine->dismiss();
    EXPECT_FALSE(updater->ready());
    // With the ready build withdrawn there is nothing to install, so the request must not start a
    // countdown.
    updater->installNow();
    EXPECT_FALSE(updater->countingDown());
}

// The user gets busy while the "installing" report is on its way: the relaunch waits for
// them, then follows without a second countdown or a second report.
TEST_F(SilentUpdater, ARelaunchHeldBackAfterTheInstallingReportFollowsWithoutAnotherCountdown)
{
    idle->idleSeconds = 3600;
    reachReady();
    timers.advance(AppUpdater::countdownLength);
    // The countdown has ended and the report is being sent.
    recorder.setProperty("isRecording", true);
    // The engine is told to install although the recording has begun, since the countdown had
    // already passed its check. What is held back is the relaunch.
    ASSERT_TRUE(installedSoon());
    EXPECT_TRUE(engine->answers.contains(QStringLiteral("relaunch:postponed")));
    EXPECT_FALSE(engine->answers.contains(QStringLiteral("relaunch")));

    recorder.setProperty("isRecording", false);
    // Long enough for a poll and a whole further countdown, so a wrongly started second one would
    // have run out by now.
    timers.advance(AppUpdater::installPollInterval + AppUpdater::countdownLength);
    // Gives a second report or relaunch real time to appear before the counts are taken.
    QTest::qWait(200);
    // Compares whole entries, so "relaunch:postponed" is not counted here.
    EXPECT_EQ(engine->answers.count(QStringLiteral("relaunch")), 1);
    EXPECT_EQ(eventsSent(), (QStringList {QStringLiteral("downloaded"), QStringLiteral("installing")}));
    const auto countdowns = std::count_if(toasts.begin(), toasts.end(), [](const ShownToast& toast) {
        return toast.text == tr("新版本已准备好，即将更新并重新打开…");
    });
    EXPECT_EQ(countdowns, 1);
    EXPECT_TRUE(defaults().boolValue(AppUpdater::pendingKey).value_or(false));
}

// Started by the relaunch that watches an update's first start, any copy marks itself
// started once its event loop runs and healthy once it has run the window the relaunch
// named (or quits in order before); the programs it starts later inherit neither. A start
// no relaunch watches runs well after 30 s all the same, which clears the install tree's
// start counter.
TEST_F(SilentUpdater, AFirstStartMarksItselfStartedThenHealthy)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        bool installedCopy;
        bool watched;
        // ORVANE_UPDATE_HEALTHY_AFTER; none: not set.
        const char* window;
        milliseconds healthyAfter;
        bool quits = false;
    };
    // A window of "7" means 7000 ms. A missing window and one that is not a number both fall back
    // to 30000 ms, the same time as an unwatched start.
    const QList<Case> cases {
        {"an installed copy", true, true, "7", milliseconds(7000)},
        {"any other copy", false, true, "7", milliseconds(7000)},
        {"no window named", true, true, nullptr, milliseconds(30000)},
        {"a window that is no number", true, true, "soon", milliseconds(30000)},
        {"a quit in order before the window", true, true, "7", milliseconds(7000), true},
        {"not watched", true, false, nullptr, milliseconds(30000)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SilentRig t;
        t.updatable = item.installedCopy;
        t.build = QStringLiteral("121");
        const QString mark = t.root.filePath(QStringLiteral("121.started"));
        if (item.watched)
            qputenv(AppUpdater::startedMarkVariable, QFile::encodeName(mark));
        if (item.window)
            qputenv(AppUpdater::healthyAfterVariable, item.window);
        t.started();
        // Both variables are already gone when the start returns, before the event loop has run,
        // so a program started at any later point cannot inherit them.
        EXPECT_FALSE(qEnvironmentVariableIsSet(AppUpdater::startedMarkVariable));
        EXPECT_FALSE(qEnvironmentVariableIsSet(AppUpdater::healthyAfterVariable));
        EXPECT_FALSE(QFile::exists(mark)) << "marked before the event loop ran";
        if (item.watched) {
            // Waiting runs the event loop, which is what lets the mark be written.
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(mark); }));
            EXPECT_EQ(TempDataRoot::readFile(mark), QByteArray("started 121\n"));
            // Readable and writable by the owner alone.
            EXPECT_EQ(TempDataRoot::mode(mark), 0600);
        } else {
            QTest::qWait(50);
            EXPECT_FALSE(QFile::exists(mark));
        }
        if (item.quits) {
            // A quit in order counts as healthy at once; no time is advanced in this case.
            t.updater->shouldTerminate();
        } else {
            // Stops 1 ms short of the window: with "7" nothing is said at 6999 ms, and the step to
            // 7000 ms says it.
            t.timers.advance(item.healthyAfter - milliseconds(1));
            EXPECT_EQ(t.startsWell, 0);
            t.timers.advance(milliseconds(1));
        }
        EXPECT_EQ(t.startsWell, 1);
        if (item.watched) {
            EXPECT_EQ(TempDataRoot::readFile(mark), QByteArray("healthy 121\n"));
        }
        // A further day of timers and another quit must not report the good start a second time.
        t.timers.advance(AppUpdater::checkInterval);
        t.updater->shouldTerminate();
        EXPECT_EQ(t.startsWell, 1) << "said more than once";
        // Usually cleared by the start already; done again so that a case that fails to clear them
        // does not affect the next one.
        qunsetenv(AppUpdater::startedMarkVariable);
        qunsetenv(AppUpdater::healthyAfterVariable);
    }
}

// A watched start that hands over says so in its mark; an unwatched one writes nothing.
TEST_F(SilentUpdater, AHandOverIsReportedToTheWatchingRelaunch)
{
    const QString mark = root.filePath(QStringLiteral("121.started"));
    // The variable is not set, so this start is not watched and no mark may appear.
    AppUpdater::reportHandOver(QStringLiteral("121"));
    EXPECT_FALSE(QFile::exists(mark));
    qputenv(AppUpdater::startedMarkVariable, QFile::encodeName(mark));
    AppUpdater::reportHandOver(QStringLiteral("121"));
    // The variable belongs to the whole process, so the test removes it before a later start could
    // take itself for a watched one.
    qunsetenv(AppUpdater::startedMarkVariable);
    EXPECT_EQ(TempDataRoot::readFile(mark), QByteArray("handed-over 121\n"));
    EXPECT_EQ(TempDataRoot::mode(mark), 0600);
}

} // namespace
