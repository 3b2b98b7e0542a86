/*
 * Drives a watchdog for the main thread through simulated stalls and checks its log lines, stack
 * samples and relaunches. Time moves only when a test advances the simulated clock, and the test
 * itself plays the main thread, so a stall lasts until it answers the pings. A stall is logged at
 * 2 s and sampled at 4 s; from 15 s on, a successful sample leads to one decision: relaunch, skip
 * or suppress. Relaunch times are kept in the user defaults, which limits relaunches across runs
 * as well. Work on the monitor's queue must be waited for before its results are checked.
 */
#include "diagnostics/AppResponsivenessMonitor.h"
#include "diagnostics/DiagnosticLogging.h"
#include "support/DebugLogMessages.h"
#include "platform/PrivateFiles.h"
#include "platform/linux/SettingsUserDefaults.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedProcessRelauncher.h"
#include "platform/simulated/SimulatedStackSampler.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

using namespace std::chrono_literals;

namespace {

// The thread id equals the process id, which marks the main thread on Linux. An application frame
// stands between the blocking call and the event loop, so the thread counts as stuck in work and a
// relaunch is allowed.
const QByteArray busySample = "PID 4242 - process\n"
                              "TID 4242:\n"
                              "#0  0x1 clock_nanosleep@GLIBC_2.2.5\n"
                              "#1  0x2 AssistantStore::save()\n"
                              "#2  0x3 QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>)\n";
// Here the event loop itself waits in poll, with no application frame in between. The main thread
// counts as idle, and a relaunch is skipped.
const QByteArray idleSample = "PID 4242 - process\n"
                              "TID 4242:\n"
                              "#0  0x1 __poll\n"
                              "#1  0x2 QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>)\n";

// A monitor on a simulated clock, sampler and relauncher. The test is the main thread:
// pings stay unanswered (a stall) until it answers them.
struct Fixture {
    // Takes the defaults from outside so that a test can keep them in a real settings file, and
    // the arguments because they can switch recovery off.
    explicit Fixture(std::shared_ptr<UserDefaults> userDefaults = std::make_shared<SimulatedUserDefaults>(),
                     QStringList arguments = {QStringLiteral("/opt/orvane/bin/orvane")})
        : defaults(std::move(userDefaults))
    {
        AppResponsivenessMonitor::Environment environment;
        environment.clock = clock;
        environment.sampler = sampler;
        environment.relauncher = relauncher;
        environment.defaults = defaults;
        environment.sampleFolder = sampleFolder;
        environment.debugLog = &log;
        environment.pid = 4242;
        environment.programPath = QStringLiteral("/opt/orvane/bin/orvane");
        environment.arguments = std::move(arguments);
        // No real timer runs, so a tick happens only when tickAt() fires one. With a real timer
        // the exact millisecond checks would depend on the machine's speed.
        environment.runsTimer = false;
        monitor = std::make_unique<AppResponsivenessMonitor>(environment);
        answerPings(); // whatever an earlier test left for the main thread
    }

    void startMonitor()
    {
        monitor->start();
        // Waits until the queued part of the start is done; otherwise a test could read the log
        // too early.
        monitor->waitForQueue();
    }

    // Moves the clock to `ms` after the last answered ping and fires the timer.
    void tickAt(qint64 ms)
    {
        // Advances by the difference to the last tick: tickAt(1999) followed by tickAt(2000) moves
        // the clock by 1 ms. Within a stall the times must therefore not decrease, or the clock
        // would run backwards.
        clock->advance(std::chrono::milliseconds(ms - elapsed));
        elapsed = ms;
        monitor->fireTimer();
    }

    void answerPings()
    {
        // Pings wait in this thread's event queue, so processing events is what answers them. The
        // answers then pass through the monitor's queue, hence the wait.
        QCoreApplication::processEvents();
        if (monitor)
            monitor->waitForQueue();
        // The clock itself stays where it is; only the origin for the next tickAt() moves to the
        // present.
        elapsed = 0;
    }

    // `index` counts the sampler's requests from 0 over the whole test, not per stall.
    void finishSample(qsizetype index, int status, const QByteArray& report)
    {
        sampler->finish(index, status, report);
        monitor->waitForQueue();
    }

    // Runs a stall up to the recovery decision with a finished sample.
    void stallUntilDecision(const QByteArray& report, int status = 0)
    {
        // Read before the ticks so that the helper also works for later stalls, whose request is
        // not the first. The order follows the thresholds: stall at 2 s, sample at 4 s, its
        // result, then the decision at 15 s. A failed ASSERT here leaves only this helper, not the
        // calling test.
        const qsizetype index = sampler->requests().size();
        tickAt(2000);
        tickAt(4000);
        ASSERT_EQ(sampler->requests().size(), index + 1);
        finishSample(index, status, report);
        tickAt(15000);
    }

    QStringList messages() { return debugLogMessages(log); }

    QStringList messagesWith(const QString& part) { return messages().filter(part); }

    QList<double> history() const
    {
        QList<double> entries;
        for (const QVariant& v : defaults->value(AppResponsivenessMonitor::recoveryHistoryKey).toList())
            entries.append(v.toDouble());
        return entries;
    }

    // Uses the unit of the stored history, seconds since the epoch with a fraction, so entries can
    // be compared directly.
    double nowSeconds() const { return double(clock->now().toMSecsSinceEpoch()) / 1000.0; }

    // The root comes first because the sample folder and the log are built from its path. The
    // monitor is declared after the log and is thus destroyed before it, which keeps the log
    // pointer in its environment valid for its whole life.
    TempDataRoot root;
    QString sampleFolder = root.orvaneFolder() + QStringLiteral("/Diagnostics");
    std::shared_ptr<SimulatedClock> clock = std::make_shared<SimulatedClock>();
    std::shared_ptr<SimulatedStackSampler> sampler = std::make_shared<SimulatedStackSampler>();
    std::shared_ptr<SimulatedProcessRelauncher> relauncher = std::make_shared<SimulatedProcessRelauncher>();
    std::shared_ptr<UserDefaults> defaults;
    DebugLog log {root.orvaneFolder()};
    std::unique_ptr<AppResponsivenessMonitor> monitor;
    qint64 elapsed = 0;
};

} // namespace

TEST(AppResponsivenessMonitor, ThresholdsOnBothSidesAndOneOfEachPerStall)
{
    LoggingOn on;
    Fixture f;
    f.startMonitor();
    EXPECT_EQ(f.messages(), QStringList {QStringLiteral(
                                "responsiveness watchdog started stallThresholdMs=2000 sampleThresholdMs=4000 "
                                "recoveryThresholdMs=15000")});

    // Each threshold is tested one millisecond early and then exactly on time, which shows that
    // reaching the value is enough.
    f.tickAt(1999);
    EXPECT_TRUE(f.messagesWith(QStringLiteral("mainThreadStall")).isEmpty());
    f.tickAt(2000);
    EXPECT_EQ(f.messagesWith(QStringLiteral("mainThreadStall")),
              QStringList {QStringLiteral("responsiveness mainThreadStall started delayMs=2000")});
    f.tickAt(3999);
    EXPECT_TRUE(f.sampler->requests().isEmpty());
    f.tickAt(4000);
    ASSERT_EQ(f.sampler->requests().size(), 1);
    const SimulatedStackSampler::Request request = f.sampler->requests().first();
    EXPECT_EQ(request.pid, 4242);
    EXPECT_EQ(request.duration, 2000ms);
    EXPECT_EQ(request.interval, 10ms);
    // The name is made of date, time and eight hexadecimal digits. The digits are matched by form
    // only, since they are not known in advance.
    const QRegularExpression name(QStringLiteral(R"(^main-thread-stall-\d{8}-\d{6}-[0-9A-F]{8}\.txt$)"));
    EXPECT_TRUE(name.match(QFileInfo(request.outputPath).fileName()).hasMatch()) << request.outputPath.toStdString();
    EXPECT_EQ(QFileInfo(request.outputPath).absolutePath(), f.sampleFolder);
    // Only the owner may enter the folder or list it.
    EXPECT_EQ(TempDataRoot::mode(f.sampleFolder), 0700);
    EXPECT_EQ(f.messagesWith(QStringLiteral("stackSample")),
              QStringList {QStringLiteral("responsiveness stackSample started delayMs=4000 file=") + request.outputPath});

    f.finishSample(0, 0, busySample);
    EXPECT_TRUE(f.messages().contains(QStringLiteral("responsiveness stackSample completed status=0 file=")
                                      + request.outputPath));
    // The sample is already complete, so time alone holds the decision back here.
    f.tickAt(14999);
    EXPECT_TRUE(f.relauncher->requests().isEmpty());
    f.tickAt(15000);
    ASSERT_EQ(f.relauncher->requests().size(), 1);
    EXPECT_EQ(f.relauncher->requests().first().pid, 4242);
    EXPECT_EQ(f.relauncher->requests().first().programPath, QStringLiteral("/opt/orvane/bin/orvane"));
    // The relaunch is recorded with the time of the decision, as the rate limit counts these
    // entries.
    EXPECT_EQ(f.history(), QList<double> {f.nowSeconds()});

    // Twenty-five further ticks in the same stall must add no second stall line, sample or
    // decision.
    for (qint64 at = 16000; at <= 40000; at += 1000)
        f.tickAt(at);
    f.answerPings();
    const QStringList messages = f.messages();
    EXPECT_EQ(messages.filter(QStringLiteral("mainThreadStall started")).size(), 1);
    EXPECT_EQ(messages.filter(QStringLiteral("stackSample started")).size(), 1);
    EXPECT_EQ(messages.filter(QStringLiteral("automaticRecovery")),
              QStringList {QStringLiteral("responsiveness automaticRecovery scheduled pid=4242 delayMs=15000 "
                                          "app=/opt/orvane/bin/orvane")});
    // The answer arrives without moving the clock after the last tick, so the total is exactly
    // 40000 ms.
    EXPECT_EQ(messages.last(), QStringLiteral("responsiveness mainThreadStall recovered totalMs=40000"));
    EXPECT_EQ(f.relauncher->requests().size(), 1);

    // The next stall starts afresh: its own sample and decision.
    f.stallUntilDecision(busySample);
    EXPECT_EQ(f.sampler->requests().size(), 2);
    EXPECT_EQ(f.relauncher->requests().size(), 2);
}

TEST(AppResponsivenessMonitor, DecisionWaitsForASuccessfulSampleOfThisStall)
{
    LoggingOn on;
    Fixture f;
    f.startMonitor();
    // Still sampling at 15 s: the decision comes at the first tick after it finished.
    f.tickAt(4000);
    // The threshold passes while the sample is still running. The decision is postponed, not
    // dropped, and later logs the real delay of 17000 ms.
    f.tickAt(15000);
    f.tickAt(16000);
    EXPECT_TRUE(f.relauncher->requests().isEmpty());
    f.finishSample(0, 0, busySample);
    f.tickAt(17000);
    EXPECT_EQ(f.messagesWith(QStringLiteral("automaticRecovery scheduled")).size(), 1);
    EXPECT_TRUE(f.messagesWith(QStringLiteral("automaticRecovery scheduled")).first().contains(QStringLiteral("delayMs=17000")));
    f.answerPings();

    // A sample that ends after its stall is over does not count for the next stall.
    f.tickAt(4000);
    f.answerPings();
    f.tickAt(4000);
    // Three stalls, three requests: the unfinished sample of the second stall does not keep the
    // third from getting its own.
    ASSERT_EQ(f.sampler->requests().size(), 3);
    // Request 1 belongs to the second stall, which is already over. The current stall waits for
    // request 2, so even at 20 s nothing is decided and the relaunch count stays at the 1 from the
    // first stall.
    f.finishSample(1, 0, busySample);
    f.tickAt(20000);
    EXPECT_EQ(f.relauncher->requests().size(), 1);
    // A failed sample means no decision for its stall.
    f.finishSample(2, 1, busySample);
    EXPECT_TRUE(f.messages().contains(QStringLiteral("responsiveness stackSample completed status=1 file=")
                                      + f.sampler->requests().at(2).outputPath));
    f.tickAt(30000);
    EXPECT_EQ(f.relauncher->requests().size(), 1);
    // A failed sample does not even produce a "skipped" line; the only recovery line is the one
    // from the first stall.
    EXPECT_EQ(f.messagesWith(QStringLiteral("automaticRecovery")).size(), 1);
}

TEST(AppResponsivenessMonitor, RecoveryIsSkippedForTheseReasons)
{
    // A null `disableVariable` means that the environment variable is unset. `expected` is only a
    // part of the decision line, because the delay and other fields follow it.
    struct Case {
        const char* name;
        QStringList arguments;
        const char* disableVariable;
        QByteArray sample;
        QString expected;
    };
    const QStringList plain {QStringLiteral("/opt/orvane/bin/orvane")};
    // Only the value "1" disables recovery; "true" does not. The harness cases use capital
    // letters, which do not prevent a match. The sample of thread 4243 lacks the process's own id
    // 4242 and so has no main thread. The bytes ff fe never occur in UTF-8, so an otherwise busy
    // sample becomes unusable.
    const Case cases[] {
        {"disabled by the environment", plain, "1", busySample, QStringLiteral("skipped reason=disabled")},
        {"any other value does not disable", plain, "true", busySample, QStringLiteral("scheduled pid=4242")},
        {"regression harness argument", {QStringLiteral("/opt/orvane/bin/orvane"), QStringLiteral("--Voice-Input-Regression")},
         nullptr, busySample, QStringLiteral("skipped reason=disabled")},
        {"harness executable", {QStringLiteral("/opt/HARNESS/orvane")}, nullptr, busySample,
         QStringLiteral("skipped reason=disabled")},
        {"no main thread in the sample", plain, nullptr, "PID 4242 - process\nTID 4243:\n#0 0x1 __poll\n",
         QStringLiteral("skipped reason=sampleUnavailable")},
        {"sample is not UTF-8", plain, nullptr, busySample + "\xff\xfe", QStringLiteral("skipped reason=sampleUnavailable")},
        {"main thread idle", plain, nullptr, idleSample, QStringLiteral("skipped reason=idleMainRunLoop")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingOn on;
        // The environment belongs to the whole process, so each case either sets the variable or
        // clears it; otherwise the value of the previous case would carry over.
        if (c.disableVariable)
            qputenv(AppResponsivenessMonitor::disableRecoveryVariable, c.disableVariable);
        else
            qunsetenv(AppResponsivenessMonitor::disableRecoveryVariable);
        Fixture f(std::make_shared<SimulatedUserDefaults>(), c.arguments);
        f.startMonitor();
        f.stallUntilDecision(c.sample);
        const QStringList decisions = f.messagesWith(QStringLiteral("automaticRecovery"));
        ASSERT_EQ(decisions.size(), 1);
        EXPECT_TRUE(decisions.first().contains(c.expected)) << decisions.first().toStdString();
        EXPECT_TRUE(decisions.first().contains(QStringLiteral("delayMs=15000")));
        // Only a scheduled relaunch may reach the relauncher and the history. A skipped one must
        // not use up the rate limit.
        const bool relaunched = c.expected.startsWith(QStringLiteral("scheduled"));
        EXPECT_EQ(f.relauncher->requests().size(), relaunched ? 1 : 0);
        EXPECT_EQ(f.history().size(), relaunched ? 1 : 0);
    }
    // Cleared once more so that the tests that follow do not inherit it.
    qunsetenv(AppResponsivenessMonitor::disableRecoveryVariable);
}

TEST(AppResponsivenessMonitor, FailedRelaunchIsLoggedAndStillCounted)
{
    LoggingOn on;
    Fixture f;
    f.relauncher->setLaunchError(QStringLiteral("no shell"));
    f.startMonitor();
    f.stallUntilDecision(busySample);
    // The attempt is logged before its outcome is known, so a failure appears as a second line
    // after "scheduled".
    EXPECT_EQ(f.messagesWith(QStringLiteral("automaticRecovery")),
              (QStringList {QStringLiteral("responsiveness automaticRecovery scheduled pid=4242 delayMs=15000 "
                                           "app=/opt/orvane/bin/orvane"),
                            QStringLiteral("responsiveness automaticRecovery failed delayMs=15000 error=no shell")}));
    // The failed attempt stays in the history and so counts towards the limit of two, which keeps
    // a relaunch that cannot work from being repeated without end.
    EXPECT_EQ(f.history().size(), 1);
}

TEST(AppResponsivenessMonitor, AtMostTwoRelaunchesInTenMinutes)
{
    LoggingOn on;
    Fixture f;
    f.startMonitor();
    const double start = f.nowSeconds();
    // With start as 0 the entries are at -700 and -500 s. The stall takes 15 s, so at the decision
    // they are 715 and 515 s old. Only the second lies within the 600 s window, which leaves room
    // for one more relaunch.
    f.defaults->setValue(AppResponsivenessMonitor::recoveryHistoryKey, QVariantList {start - 700.0, start - 500.0});
    f.stallUntilDecision(busySample);
    f.answerPings();
    const double first = f.nowSeconds();
    // The entry older than ten minutes is dropped.
    EXPECT_EQ(f.history(), (QList<double> {start - 500.0, first}));

    // Decided at 30 s: the entries at -500 and 15 are 530 and 15 s old, so both count and the
    // limit of two is reached. A suppressed decision adds nothing to the history.
    f.stallUntilDecision(busySample);
    f.answerPings();
    EXPECT_EQ(f.history(), (QList<double> {start - 500.0, first}));
    EXPECT_EQ(f.messagesWith(QStringLiteral("rateLimit")),
              QStringList {QStringLiteral("responsiveness automaticRecovery suppressed reason=rateLimit windowSeconds=600 "
                                          "maximum=2 delayMs=15000")});
    EXPECT_EQ(f.relauncher->requests().size(), 1);

    // Once the older one is more than 600 s old the next decision is allowed.
    f.clock->advance(std::chrono::milliseconds(qint64((start - 500.0 + 600.0 - f.nowSeconds()) * 1000) + 1000));
    f.answerPings();
    // The advance was 71 s, from 30 to 101, where the entry at -500 is 601 s old. The decision
    // falls at 116 s, drops that entry and keeps the one at 15.
    f.stallUntilDecision(busySample);
    EXPECT_EQ(f.relauncher->requests().size(), 2);
    EXPECT_EQ(f.history(), (QList<double> {first, f.nowSeconds()}));
}

TEST(AppResponsivenessMonitor, HistoryThatIsNotAListOfNumbersCountsAsEmpty)
{
    // A list of words, a list with one number and one word, and a single number instead of a list.
    // A stored value of the wrong form must neither block recovery nor survive it.
    const QVariant stored[] {QVariant(QStringList {QStringLiteral("a"), QStringLiteral("b")}),
                             QVariant(QVariantList {1.0, QStringLiteral("soon")}), QVariant(42)};
    for (const QVariant& history : stored) {
        SCOPED_TRACE(history.toString().toStdString());
        LoggingOn on;
        Fixture f;
        f.defaults->setValue(AppResponsivenessMonitor::recoveryHistoryKey, history);
        f.startMonitor();
        f.stallUntilDecision(busySample);
        EXPECT_EQ(f.relauncher->requests().size(), 1);
        // The decision replaces the unusable value with a proper list that holds just its own
        // time.
        EXPECT_EQ(f.history(), QList<double> {f.nowSeconds()});
    }
}

TEST(AppResponsivenessMonitor, RateLimitHoldsAcrossRelaunchesWithTheSettingsFile)
{
    LoggingOn on;
    // Declared outside the loop so that the settings file outlives each run's fixture, which has a
    // data folder of its own.
    TempDataRoot settingsRoot;
    const QString file = settingsRoot.filePath(QStringLiteral("config/Orvane.conf"));
    qsizetype relaunches = 0;
    qsizetype suppressed = 0;
    // Each run reads the history that the previous one left in the settings file.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // A new fixture stands for a relaunched process: the monitor, clock and log are new, and
        // only the settings file carries over.
        Fixture f(std::make_shared<SettingsUserDefaults>(file));
        f.startMonitor();
        f.stallUntilDecision(busySample);
        relaunches += f.relauncher->requests().size();
        suppressed += f.messagesWith(QStringLiteral("rateLimit")).size();
    }
    // Runs 0 and 1 relaunch and leave two entries; run 2 finds both and is suppressed.
    EXPECT_EQ(relaunches, 2);
    EXPECT_EQ(suppressed, 1);
}

TEST(AppResponsivenessMonitor, PrunesToTheTwentyNewestSamplesWhenStarting)
{
    LoggingOn on;
    Fixture f;
    ASSERT_TRUE(PrivateFiles::ensureFolder(f.sampleFolder));
    // Starting a day back keeps the newest sample, 24 minutes later, in the past as well.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    const auto write = [&](const QString& name, const QDateTime& at) {
        const QString path = f.sampleFolder + QLatin1Char('/') + name;
        ASSERT_TRUE(PrivateFiles::writeAtomically(path, "sample"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(at, QFileDevice::FileModificationTime));
    };
    // Written newest first, so listing order is not age order.
    for (int i = 24; i >= 0; --i)
        write(QStringLiteral("main-thread-stall-%1.txt").arg(i, 2, 10, QLatin1Char('0')), base.addSecs(i * 60));
    // Both files are far older than the samples but do not fit the sample name, one by its
    // extension and one by its prefix. They must be neither deleted nor counted among the twenty.
    write(QStringLiteral("main-thread-stall-old.log"), base.addDays(-30));
    write(QStringLiteral("notes.txt"), base.addDays(-30));
    f.startMonitor();
    QStringList left = QDir(f.sampleFolder).entryList(QDir::Files);
    QStringList expected {QStringLiteral("main-thread-stall-old.log"), QStringLiteral("notes.txt")};
    // Of the samples 00 to 24 the higher number is the newer one, so the five oldest, 00 to 04, go
    // and 05 to 24 stay.
    for (int i = 5; i < 25; ++i)
        expected.append(QStringLiteral("main-thread-stall-%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    left.sort();
    expected.sort();
    EXPECT_EQ(left.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
}

TEST(AppResponsivenessMonitor, NothingRunsWhileLoggingIsOff)
{
    DiagnosticLogging::setEnabled(false);
    Fixture f;
    f.startMonitor();
    // Logging comes on only after the start, which shows that the earlier start was ignored and
    // not merely silent: the tick at 5 s is past both the stall and the sample threshold, yet
    // nothing happens.
    DiagnosticLogging::setEnabled(true);
    f.tickAt(5000);
    EXPECT_TRUE(f.sampler->requests().isEmpty());
    EXPECT_TRUE(f.messages().isEmpty());

    // Started, then logging goes off: the ticks do nothing, and a later start changes nothing.
    f.startMonitor();
    f.answerPings();
    EXPECT_EQ(f.messagesWith(QStringLiteral("watchdog started")).size(), 1);
    DiagnosticLogging::setEnabled(false);
    f.tickAt(5000);
    DiagnosticLogging::setEnabled(true);
    // The monitor counts as started since the second call, so this one must not log another
    // "started" line.
    f.startMonitor();
    const QStringList messages = f.messages();
    EXPECT_EQ(messages.filter(QStringLiteral("watchdog started")).size(), 1);
    EXPECT_TRUE(messages.filter(QStringLiteral("mainThreadStall")).isEmpty());
    EXPECT_TRUE(f.sampler->requests().isEmpty());
    // The switch is shared by the whole process, so it is left off for the tests that follow.
    DiagnosticLogging::setEnabled(false);
}

TEST(AppResponsivenessMonitor, PauseStopsTicksAndResumeRestartsTheStallClock)
{
    LoggingOn on;
    Fixture f;
    f.startMonitor();
    // The first tick past 2 s reports the delay it finds, hence 3000 in the expected line and not
    // 2000.
    f.tickAt(3000);
    f.monitor->setPaused(true, QStringLiteral("willSleep"));
    // Far past the sample and recovery thresholds, but a paused monitor ignores the tick.
    f.tickAt(60000);
    f.monitor->setPaused(false, QStringLiteral("didWake"));
    f.monitor->waitForQueue();
    // Resuming sets a new origin for the stall time without an answered ping, so the fixture's own
    // counter has to be reset by hand. Without this, tickAt(1999) would move the clock back from
    // 60000.
    f.elapsed = 0;
    // Just below the stall threshold when counted from the resume; counted from before the pause
    // it would be far above it.
    f.tickAt(1999);
    f.answerPings();
    const QStringList messages = f.messages();
    EXPECT_EQ(messages.filter(QStringLiteral("watchdog paused")),
              (QStringList {QStringLiteral("responsiveness watchdog paused=true reason=willSleep"),
                            QStringLiteral("responsiveness watchdog paused=false reason=didWake")}));
    // The stall before the pause was dropped with it and none began after.
    EXPECT_EQ(messages.filter(QStringLiteral("mainThreadStall")),
              QStringList {QStringLiteral("responsiveness mainThreadStall started delayMs=3000")});
    EXPECT_TRUE(f.sampler->requests().isEmpty());

    // Stopping drops the stall too; a stopped monitor does not tick.
    f.tickAt(2500);
    f.monitor->stop();
    // Beyond the 4 s sample threshold, so a monitor that still ticked would ask for a sample here.
    f.tickAt(9000);
    EXPECT_TRUE(f.sampler->requests().isEmpty());
}

TEST(AppResponsivenessMonitor, SampleFolderOrSamplerFailureIsLogged)
{
    LoggingOn on;
    Fixture f;
    f.sampler->setLaunchError(QStringLiteral("sampler not found: /usr/bin/eu-stack"));
    f.startMonitor();
    f.tickAt(4000);
    // The failed launch is not retried in the same stall. Without a sample there is no recovery
    // decision either, not even a skipped one, although 15 s have passed.
    f.tickAt(20000);
    EXPECT_EQ(f.messagesWith(QStringLiteral("stackSample")),
              QStringList {QStringLiteral("responsiveness stackSample failed delayMs=4000 "
                                          "error=sampler not found: /usr/bin/eu-stack")});
    EXPECT_TRUE(f.messagesWith(QStringLiteral("automaticRecovery")).isEmpty());
}
