/*
 * Checks the voice regression harness through the triggers it takes, the router calls it makes and
 * the JSON files it writes to its run folder. HarnessRun sets up a run with a router that notes
 * its calls; send() hands in a trigger and turns the event loop, complete() closes the case and
 * writes its result, and result() reads that back. Case state changes while a trigger is received,
 * but router calls follow on later turns of the loop. One case is open at a time, and it stays
 * open after a stop until complete(). The last test sends triggers over a private D-Bus instead.
 */
#include "harness/VoiceRegressionHarness.h"

#include "support/CapturedLog.h"
#include "support/PrivateBus.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString runFlag = QStringLiteral("--voice-input-regression");
const QString idFlag = QStringLiteral("--voice-regression-run-id");

// A harness of run "run1" with a router that notes what it was asked.
struct HarnessRun {
    explicit HarnessRun(QStringList arguments = {runFlag, idFlag, QStringLiteral("run1")})
    {
        VoiceRegressionHarness::Environment environment;
        environment.arguments = std::move(arguments);
        environment.dataFolder = root.orvaneFolder();
        environment.logger = &log.logger();
        environment.processID = 4321;
        environment.polishingModel = [] { return QStringLiteral("polish-model-1"); };
        harness = std::make_unique<VoiceRegressionHarness>(std::move(environment));
        // The callbacks hold this, so a HarnessRun has to stay where it was built.
        harness->setRouter({
            .prepare = [this](const QDateTime&) { calls.append(QStringLiteral("prepare")); },
            .route = [this](const QDateTime&) { calls.append(QStringLiteral("route")); },
            .cancelPreparation = [this](const QString& reason) { calls.append(QStringLiteral("cancel:") + reason); },
            .showChatPanel = [this] { calls.append(QStringLiteral("chat")); },
        });
        // No connection of this name has been opened, so nothing comes in by bus and send() calls
        // receiveTrigger directly. The returned observer is kept so that a test can see it is null
        // for a harness that is off.
        observer = harness->installObserver(QDBusConnection(QStringLiteral("none")));
    }

    void send(const QString& action, std::optional<QString> caseID, const QString& runID = QStringLiteral("run1"))
    {
        QVariantMap info {{QStringLiteral("runID"), runID}, {QStringLiteral("action"), action}};
        if (caseID)
            info.insert(QStringLiteral("caseID"), *caseID);
        harness->receiveTrigger(info);
        // The commands' router work runs on the next turns of the event loop.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QJsonObject result(const QString& caseID)
    {
        // Bytes that do not parse give an empty object, and lookups in it return empty strings,
        // zeros or false.
        return QJsonDocument::fromJson(TempDataRoot::readFile(harness->runFolder() + QLatin1Char('/') + caseID
                                                              + QStringLiteral(".json")))
            .object();
    }

    // Members go in reverse order: the observer before the harness, and the harness before the log
    // it points to and the folder it writes in.
    TempDataRoot root;
    CapturedLog log;
    std::unique_ptr<VoiceRegressionHarness> harness;
    std::shared_ptr<QObject> observer;
    QStringList calls;
};

TEST(VoiceRegression, RunIDsComeFromTheArgumentAfterTheFlagSanitised)
{
    // A fixed time makes the fallback ID predictable: manual- and the seconds since the epoch.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // Letters, Chinese ones included, digits, hyphens and underscores stay, while slashes, spaces
    // and dots are dropped. An ID that ends up empty becomes unknown, but one that is absent
    // becomes manual- with the time. The run flag plays no part, as the last two rows leave it
    // out.
    const struct {
        QStringList arguments;
        QString runID;
    } cases[] = {
        {{runFlag, idFlag, QStringLiteral("a/b c.d")}, QStringLiteral("abcd")},
        {{runFlag, idFlag, QStringLiteral("///")}, QStringLiteral("unknown")},
        {{runFlag, idFlag}, QStringLiteral("manual-1700000000")},
        {{runFlag}, QStringLiteral("manual-1700000000")},
        // The first flag wins.
        {{idFlag, QStringLiteral("first"), idFlag, QStringLiteral("second")}, QStringLiteral("first")},
        {{idFlag, QStringLiteral("回归_运行-2")}, QStringLiteral("回归_运行-2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(VoiceRegressionHarness::runIDFrom(c.arguments, now), c.runID);
    }
    // Matched whole and with its case.
    EXPECT_FALSE(VoiceRegressionHarness::isRequested({QStringLiteral("--Voice-Input-Regression")}));
    EXPECT_FALSE(VoiceRegressionHarness::isRequested({QStringLiteral("--voice-input-regression=1")}));
    EXPECT_TRUE(VoiceRegressionHarness::isRequested({QStringLiteral("x"), runFlag}));
}

TEST(VoiceRegression, WithoutTheFlagNothingIsObservedOrWritten)
{
    // The run ID alone does not turn the harness on, and the calls below on a harness that is off
    // do nothing.
    HarnessRun run({idFlag, QStringLiteral("run1")});
    EXPECT_FALSE(run.harness->isEnabled());
    EXPECT_EQ(run.observer, nullptr);
    run.harness->markContentReady();
    run.send(QStringLiteral("toggle"), QStringLiteral("c1"));
    run.harness->complete(QStringLiteral("success"), std::nullopt, QStringLiteral("x"), std::nullopt, std::nullopt);
    // Looks at the parent folder, so a run folder under another ID would be found too.
    EXPECT_FALSE(QDir(run.root.orvaneFolder() + QStringLiteral("/VoiceRegression")).exists());
}

TEST(VoiceRegression, TriggersOfAnotherRunOrWithoutARunIDAreIgnoredSilently)
{
    HarnessRun run;
    // Run IDs match by case, so RUN1 is another run.
    run.send(QStringLiteral("toggle"), QStringLiteral("c1"), QStringLiteral("RUN1"));
    // Both triggers bypass send(), which puts a runID string into its map: the first has no ID,
    // the second has a number, which is not converted.
    run.harness->receiveTrigger({{QStringLiteral("action"), QStringLiteral("toggle")}});
    run.harness->receiveTrigger({{QStringLiteral("runID"), 7}, {QStringLiteral("action"), QStringLiteral("toggle")}});
    QCoreApplication::processEvents();
    EXPECT_EQ(run.harness->currentCaseID(), std::nullopt);
    EXPECT_TRUE(run.calls.isEmpty());
    // A trigger for another run leaves no such log line, unlike a refused command of the run
    // itself, which logs the word ignored.
    EXPECT_TRUE(run.log.linesWith(QStringLiteral("ignored")).isEmpty());
}

TEST(VoiceRegression, CommandsChangeTheCaseFirstAndThenDriveTheRouter)
{
    HarnessRun run;
    run.send(QStringLiteral("toggle"), QStringLiteral("first"));
    EXPECT_EQ(run.harness->currentCaseID(), QStringLiteral("first"));
    run.harness->recordRecordingStarted();
    // Refused while a case runs: no state change, no router call.
    run.send(QStringLiteral("begin_preroll_case"), QStringLiteral("other"));
    run.send(QStringLiteral("confirm_preroll_case"), QStringLiteral("other"));
    run.send(QStringLiteral("activate"), QStringLiteral("first"));
    // A stop goes to the running case whatever id it carries.
    run.send(QStringLiteral("toggle"), QStringLiteral("second"));
    EXPECT_EQ(run.harness->currentCaseID(), QStringLiteral("first"));
    EXPECT_EQ(run.harness->currentEvents(),
              (QStringList {QStringLiteral("toggle_start"), QStringLiteral("recording_started"),
                            QStringLiteral("app_activated"), QStringLiteral("toggle_stop")}));
    // Start and stop both reach the router as route; the events above tell them apart. The chat
    // call comes from activate, and the two refused commands add nothing.
    EXPECT_EQ(run.calls, (QStringList {QStringLiteral("route"), QStringLiteral("chat"), QStringLiteral("route")}));
    EXPECT_EQ(run.log.linesWith(QStringLiteral("voiceRegression beginPreroll ignored case=other reason=caseAlreadyActive")).size(), 1);
    EXPECT_EQ(run.log.linesWith(QStringLiteral("voiceRegression confirmPreroll ignored case=other reason=noMatchingCase")).size(), 1);
}

TEST(VoiceRegression, PreRollCasePrimeAndCancelDriveTheirRouterOperations)
{
    HarnessRun run;
    // These three work without a case: they drive the router but open none.
    run.send(QStringLiteral("prime"), std::nullopt);
    run.send(QStringLiteral("cancel_prime"), std::nullopt);
    run.send(QStringLiteral("activate"), std::nullopt);
    EXPECT_EQ(run.harness->currentCaseID(), std::nullopt);
    // No case matches yet, so this confirm is ignored and adds no route call. After
    // begin_preroll_case opens p1, the same command is accepted.
    run.send(QStringLiteral("confirm_preroll_case"), QStringLiteral("p1"));
    run.send(QStringLiteral("begin_preroll_case"), QStringLiteral("p1"));
    run.harness->recordPreRollStarted(40, 12);
    run.harness->recordPreRollStarted(35, 10);
    run.send(QStringLiteral("confirm_preroll_case"), QStringLiteral("p1"));
    // In order: prime, cancel_prime and activate give the first three calls, begin_preroll_case
    // the second prepare, and the accepted confirm the route.
    EXPECT_EQ(run.calls, (QStringList {QStringLiteral("prepare"), QStringLiteral("cancel:voiceRegressionCombo"),
                                       QStringLiteral("chat"), QStringLiteral("prepare"), QStringLiteral("route")}));
    run.harness->complete(QStringLiteral("no_speech"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    const QJsonObject result = run.result(QStringLiteral("p1"));
    EXPECT_EQ(result.value(QStringLiteral("events")).toArray(),
              QJsonArray({QStringLiteral("fn_down"), QStringLiteral("pre_roll_recording_started"),
                          QStringLiteral("pre_roll_recording_started"), QStringLiteral("fn_up_confirmed")}));
    // The later pre-roll report wins; a pre-roll alone is no recording start.
    EXPECT_EQ(result.value(QStringLiteral("audioCaptureStartDelayMs")).toInt(), 35);
    EXPECT_EQ(result.value(QStringLiteral("recorderPrepareMs")).toInt(), 10);
    EXPECT_FALSE(result.value(QStringLiteral("recordingStarted")).toBool());
}

TEST(VoiceRegression, CaseIDsAreSanitisedAndTheReadyNameIsRefused)
{
    const struct {
        std::optional<QString> sent;
        // The kept ID names the result file, so slashes and dots have to go: ../../etc/x becomes
        // etcx and the file stays in the run folder. A missing ID becomes unknown.
        QString kept;
    } cases[] = {
        {QStringLiteral("听写-1"), QStringLiteral("听写-1")},
        {std::nullopt, QStringLiteral("unknown")},
        {QStringLiteral("../../etc/x"), QStringLiteral("etcx")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept.toStdString());
        HarnessRun run;
        run.send(QStringLiteral("toggle"), c.sent);
        EXPECT_EQ(run.harness->currentCaseID(), c.kept);
        run.harness->complete(QStringLiteral("cancelled"), QStringLiteral("cancelled"), std::nullopt, std::nullopt, std::nullopt);
        EXPECT_EQ(run.result(c.kept).value(QStringLiteral("caseID")).toString(), c.kept);
    }

    // A case "ready" would overwrite ready.json.
    HarnessRun run;
    // Writes ready.json first, so the final check would notice if a case had replaced it.
    run.harness->markContentReady();
    // The dot is dropped before the name is compared, so re.ady is refused as ready.
    run.send(QStringLiteral("toggle"), QStringLiteral("re.ady"));
    EXPECT_EQ(run.harness->currentCaseID(), std::nullopt);
    EXPECT_TRUE(run.calls.isEmpty());
    EXPECT_EQ(run.log.linesWith(QStringLiteral("voiceRegression ignored action=toggle case=ready")).size(), 1);
    EXPECT_EQ(run.result(QStringLiteral("ready")).value(QStringLiteral("status")).toString(), QStringLiteral("ready"));
}

TEST(VoiceRegression, UnknownOrEmptyActionsOnlyLog)
{
    HarnessRun run;
    run.send(QString(), QStringLiteral("c1"));
    run.send(QStringLiteral("Toggle"), QStringLiteral("c1"));
    EXPECT_EQ(run.harness->currentCaseID(), std::nullopt);
    EXPECT_TRUE(run.calls.isEmpty());
    EXPECT_EQ(run.log.linesWith(QStringLiteral("voiceRegression ignored action= case=c1")).size(), 1);
    EXPECT_EQ(run.log.linesWith(QStringLiteral("voiceRegression ignored action=Toggle case=c1")).size(), 1);
}

TEST(VoiceRegression, PolishingIsForcedOnlyForItsOwnCase)
{
    HarnessRun run;
    EXPECT_FALSE(run.harness->shouldRunPolishingForCurrentCase());
    run.send(QStringLiteral("polishing_toggle"), QStringLiteral("p"));
    EXPECT_TRUE(run.harness->shouldRunPolishingForCurrentCase());
    // The second toggle is a stop but leaves the case open, so polishing stays forced until
    // complete().
    run.send(QStringLiteral("polishing_toggle"), QStringLiteral("p"));
    EXPECT_TRUE(run.harness->shouldRunPolishingForCurrentCase());
    TranscriptionMetricSample metric;
    metric.audioDurationMs = 1800;
    metric.timeToTextMs = 950;
    // The time in the result comes from the stage with this name: its 420 ms become
    // polishingTimeMs.
    metric.stages.append({.name = QString::fromLatin1(TranscriptionMetricSample::polishingStageName),
                          .durationMs = 420, .detail = QStringLiteral("status=success")});
    metric.polishingInputText = QStringLiteral("你好世界");
    metric.polishingOutputText = QStringLiteral("你好，世界。");
    run.harness->complete(QStringLiteral("success"), std::nullopt, QStringLiteral("你好，世界。"), QStringLiteral("你好世界"),
                          metric);
    EXPECT_FALSE(run.harness->shouldRunPolishingForCurrentCase());
    // The next case starts without the force, so the setting belongs to the case and not to the
    // run.
    run.send(QStringLiteral("toggle"), QStringLiteral("plain"));
    EXPECT_FALSE(run.harness->shouldRunPolishingForCurrentCase());
    run.harness->complete(QStringLiteral("success"), std::nullopt, QStringLiteral("好"), std::nullopt, std::nullopt);

    const QJsonObject forced = run.result(QStringLiteral("p"));
    EXPECT_TRUE(forced.value(QStringLiteral("polishingEnabledForCase")).toBool());
    EXPECT_EQ(forced.value(QStringLiteral("polishingModel")).toString(), QStringLiteral("polish-model-1"));
    EXPECT_EQ(forced.value(QStringLiteral("polishingStatus")).toString(), QStringLiteral("success"));
    EXPECT_EQ(forced.value(QStringLiteral("polishingTimeMs")).toInt(), 420);
    EXPECT_EQ(forced.value(QStringLiteral("timeToTextMs")).toInt(), 950);
    EXPECT_EQ(forced.value(QStringLiteral("audioDurationMs")).toInt(), 1800);
    EXPECT_EQ(forced.value(QStringLiteral("events")).toArray(),
              QJsonArray({QStringLiteral("polishing_toggle_start"), QStringLiteral("polishing_forced"),
                          QStringLiteral("polishing_toggle_stop")}));
    const QJsonObject plain = run.result(QStringLiteral("plain"));
    EXPECT_FALSE(plain.value(QStringLiteral("polishingEnabledForCase")).toBool());
    // The model name is left out when polishing was not forced, rather than written empty.
    EXPECT_FALSE(plain.contains(QStringLiteral("polishingModel")));
    // Characters as a reader counts them.
    EXPECT_EQ(run.log.linesWith(QStringLiteral("case=p status=success recordingStarted=false transcriptLength=6")).size(), 1);
}

TEST(VoiceRegression, AResultHasSortedKeysWholeSecondDatesAndNoAbsentValues)
{
    HarnessRun run;
    run.send(QStringLiteral("toggle"), QStringLiteral("c1"));
    run.harness->complete(QStringLiteral("no_speech"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    const QString path = run.harness->runFolder() + QStringLiteral("/c1.json");
    const QByteArray bytes = TempDataRoot::readFile(path);
    EXPECT_FALSE(bytes.contains("null"));
    QStringList keys;
    // The keys are read from the text because a parsed QJsonObject sorts them and would hide the
    // order in the file. This relies on one key per line: in "caseID": "c1" the first quote is at
    // 0 and the next at 7, so 7 − 0 − 1 = 6 characters are taken. Entries of the events array have
    // no colon after their closing quote and are skipped.
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype quote = line.indexOf('"');
        if (quote >= 0 && line.mid(quote).contains("\": "))
            keys.append(QString::fromUtf8(line.mid(quote + 1, line.indexOf('"', quote + 1) - quote - 1)));
    }
    EXPECT_EQ(keys, (QStringList {QStringLiteral("caseID"), QStringLiteral("completedAt"), QStringLiteral("events"),
                                  QStringLiteral("polishingEnabledForCase"), QStringLiteral("recordingStarted"),
                                  QStringLiteral("runID"), QStringLiteral("startedAt"), QStringLiteral("status")}));
    const QString startedAt = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("startedAt")).toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(startedAt).hasMatch())
        << startedAt.toStdString();
    EXPECT_EQ(TempDataRoot::mode(path), 0600);
    EXPECT_EQ(TempDataRoot::mode(run.harness->runFolder()), 0700);
    // A second complete has no case to close.
    run.harness->complete(QStringLiteral("success"), std::nullopt, QStringLiteral("x"), std::nullopt, std::nullopt);
    EXPECT_EQ(run.result(QStringLiteral("c1")).value(QStringLiteral("status")).toString(), QStringLiteral("no_speech"));
}

TEST(VoiceRegression, ReadyIsWrittenOnceAndAFailedWriteStillClosesTheCase)
{
    HarnessRun run;
    run.harness->markContentReady();
    run.harness->markContentReady();
    const QJsonObject ready = run.result(QStringLiteral("ready"));
    EXPECT_EQ(ready.value(QStringLiteral("runID")).toString(), QStringLiteral("run1"));
    EXPECT_EQ(ready.value(QStringLiteral("processID")).toInt(), 4321);
    // The default of −1 makes a missing startupReadyMs fail, where 0 would pass.
    EXPECT_GE(ready.value(QStringLiteral("startupReadyMs")).toInteger(-1), 0);
    EXPECT_EQ(run.log.linesWith(QStringLiteral("voiceRegression content ready runID=run1")).size(), 1);

    // With its folder gone the result cannot be written. The case must close all the same, or it
    // would block the next one, and the folder is not made again.
    ASSERT_TRUE(QDir(run.harness->runFolder()).removeRecursively());
    run.send(QStringLiteral("toggle"), QStringLiteral("lost"));
    run.harness->complete(QStringLiteral("success"), std::nullopt, QStringLiteral("x"), std::nullopt, std::nullopt);
    EXPECT_EQ(run.harness->currentCaseID(), std::nullopt);
    EXPECT_EQ(run.log.linesWith(QStringLiteral("voiceRegression write failed runID=run1 case=lost message=")).size(), 1);
    EXPECT_FALSE(QDir(run.harness->runFolder()).exists());
}

// The trigger as a driver posts it, on a bus of the test's own.
TEST(VoiceRegression, ATriggerPostedOnTheSessionBusStartsACase)
{
    TempDataRoot busRoot;
    PrivateBus bus(busRoot.path());
    ASSERT_FALSE(bus.address().isEmpty());
    HarnessRun run;
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("voiceRegressionTest"));
    QDBusConnection driver = QDBusConnection::connectToBus(bus.address(), QStringLiteral("voiceRegressionDriver"));
    ASSERT_TRUE(connection.isConnected());
    ASSERT_TRUE(driver.isConnected());
    auto observer = run.harness->installObserver(connection);
    ASSERT_NE(observer, nullptr);
    // The trigger for another run goes first. D-Bus keeps the order of one sender's messages, so
    // once a case is open this one has been handled, and an ID of x would show that it was not
    // ignored.
    EXPECT_TRUE(driver.send(VoiceRegressionHarness::triggerMessage(QStringLiteral("other"), QStringLiteral("toggle"),
                                                                   QStringLiteral("x"))));
    EXPECT_TRUE(driver.send(VoiceRegressionHarness::triggerMessage(QStringLiteral("run1"), QStringLiteral("toggle"),
                                                                   QStringLiteral("总线-1"))));
    EXPECT_TRUE(waitUntil([&] { return run.harness->currentCaseID().has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(run.harness->currentCaseID(), QStringLiteral("总线-1"));
    // The router call follows the state change on a later turn of the loop, so it needs a wait of
    // its own.
    EXPECT_TRUE(waitUntil([&] { return run.calls == QStringList {QStringLiteral("route")}; }));
    EXPECT_TRUE(run.log.linesWith(QStringLiteral("refused")).isEmpty());
    // The observer goes while its connection is still open; the named connections are closed after
    // it.
    observer.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("voiceRegressionDriver"));
    QDBusConnection::disconnectFromBus(QStringLiteral("voiceRegressionTest"));
}

} // namespace
