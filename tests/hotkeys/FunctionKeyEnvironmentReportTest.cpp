/*
 * Checks when a function-key environment report writes its log line and how it treats the system
 * Fn setting. A simulated clock decides how much time has passed, and the lines are read back from
 * a captured logger behind the diagnostic log, which is flushed before the lines are read. The
 * report takes the setting and the environment as pointers and accepts null for both, so the
 * second test can compare a report without a setting with one that has it.
 */
#include "hotkeys/FunctionKeyEnvironmentReport.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/input/SimulatedHotKeyEnvironment.h"
#include "platform/simulated/input/SimulatedKeyboardEventTaps.h"
#include "support/CapturedLog.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

// Lines are spaced by the wall clock: one at most every 5 s, a forced one always, and the
// spacing counts from the last line written, forced or not.
TEST(FunctionKeyEnvironmentReport, OneLineEveryFiveSecondsUnlessForced)
{
    SimulatedClock clock;
    CapturedLog captured;
    HotKeyDiagnosticLog log {captured.logger()};
    SimulatedSystemFnSetting fnSetting;
    SimulatedHotKeyEnvironment environment;
    FunctionKeyEnvironmentReport report(&fnSetting, &environment, clock, log);
    struct Step {
        int advanceMs;
        const char* reason;
        bool force;
        bool written;
    };
    // Traced from 0 ms: "forced" is written at 4900, so "early2" at 9800 comes 4900 ms after it
    // and is held back, while "due" at 9900 is exactly 5000 ms after it and is written. Counting
    // from "first" would have let "early2" through.
    const Step steps[] = {
        {0, "first", false, true},     {4900, "early", false, false}, {0, "forced", true, true},
        {4900, "early2", false, false}, {100, "due", false, true},     {0, "forced2", true, true},
    };
    QStringList expected;
    for (const Step& step : steps) {
        clock.advance(std::chrono::milliseconds(step.advanceMs));
        report.log(QString::fromLatin1(step.reason), step.force);
        if (step.written)
            expected.append(QString::fromLatin1(step.reason));
    }
    const auto reasons = [&] {
        log.flush();
        QStringList found;
        // The reason is the third space-separated field, and the part after its first equals sign
        // is kept.
        for (const QString& line : captured.lines().filter(QStringLiteral("fnContext")))
            found.append(line.section(QLatin1Char(' '), 2, 2).section(QLatin1Char('='), 1));
        return found;
    };
    // Waiting for at least the expected count lets a surplus line reach the comparison below and
    // fail it there.
    ASSERT_TRUE(waitUntil([&] { return reasons().size() >= expected.size(); }));
    EXPECT_EQ(reasons(), expected);
}

// Without a system setting nothing is written, and the unset value is never asked for.
TEST(FunctionKeyEnvironmentReport, TheSystemSettingIsWrittenOnlyWhereItExists)
{
    SimulatedClock clock;
    CapturedLog captured;
    HotKeyDiagnosticLog log {captured.logger()};
    FunctionKeyEnvironmentReport none(nullptr, nullptr, clock, log);
    EXPECT_EQ(none.readSystemBehaviorValue(), std::nullopt);
    EXPECT_FALSE(none.setSystemBehavior({FunctionKeySystemBehavior::Kind::doNothing}));
    EXPECT_EQ(none.inputMethodProcesses(), QStringLiteral("none"));
    EXPECT_EQ(none.peerApps(), QStringLiteral("none"));

    SimulatedSystemFnSetting fnSetting;
    FunctionKeyEnvironmentReport report(&fnSetting, nullptr, clock, log);
    EXPECT_FALSE(report.setSystemBehavior({FunctionKeySystemBehavior::Kind::unset}));
    EXPECT_EQ(report.systemBehavior(), FunctionKeySystemBehavior {FunctionKeySystemBehavior::Kind::unset});
    EXPECT_TRUE(report.setSystemBehavior({FunctionKeySystemBehavior::Kind::doNothing}));
    // The accepted behavior reads back as the raw value 0, which is distinct from the empty
    // optional of a missing setting.
    EXPECT_EQ(report.readSystemBehaviorValue(), 0);
    log.flush();
    EXPECT_EQ(captured.lines().filter(QStringLiteral("set skipped")),
              QStringList {"hotkey systemFnBehavior set skipped reason=unsetUnsupported"});
}
