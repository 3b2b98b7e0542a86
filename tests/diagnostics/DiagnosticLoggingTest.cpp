/*
 * Checks the process-wide logging switch, the logger that feeds a stream and the debug log, and
 * the click gesture. DiagnosticLogging hands out a session id while on, and record runs a body
 * under a lock only if the id it is given is still the current one. AppLogger builds a message
 * once and sends it to both sinks. Since the switch is shared, the tests that turn it on turn it
 * off again before they end.
 */
#include "diagnostics/AppLogger.h"
#include "diagnostics/DiagnosticLogging.h"
#include "diagnostics/HiddenLoggingGesture.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

TEST(DiagnosticLogging, DefaultComesOnlyFromBooleanTrue)
{
    EXPECT_TRUE(DiagnosticLogging::defaultEnabled(QVariant(true)));
    EXPECT_FALSE(DiagnosticLogging::defaultEnabled(QVariant(false)));
    // QVariant would convert both the string "true" and the number 1 to true, so the stored type
    // has to be checked before the value.
    EXPECT_FALSE(DiagnosticLogging::defaultEnabled(QVariant(QStringLiteral("true"))));
    EXPECT_FALSE(DiagnosticLogging::defaultEnabled(QVariant(1)));
    EXPECT_FALSE(DiagnosticLogging::defaultEnabled(QVariant()));
}

TEST(DiagnosticLogging, SessionsChangeOnlyOnOffToOn)
{
    DiagnosticLogging::setEnabled(false);
    EXPECT_FALSE(DiagnosticLogging::isEnabled());
    EXPECT_EQ(DiagnosticLogging::sessionID(), std::nullopt);

    DiagnosticLogging::setEnabled(true);
    const auto first = DiagnosticLogging::sessionID();
    ASSERT_TRUE(first);
    // Enabling while already on must keep the id; a new one would make lines queued a moment ago
    // stale.
    DiagnosticLogging::setEnabled(true);
    EXPECT_EQ(DiagnosticLogging::sessionID(), first);

    DiagnosticLogging::setEnabled(false);
    DiagnosticLogging::setEnabled(true);
    const auto second = DiagnosticLogging::sessionID();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);

    // Stale, absent and current sessions.
    int runs = 0;
    EXPECT_FALSE(DiagnosticLogging::record(first, [&] { ++runs; }));
    // An absent session is refused even while logging is on, so work queued while off cannot slip
    // in later.
    EXPECT_FALSE(DiagnosticLogging::record(std::nullopt, [&] { ++runs; }));
    EXPECT_TRUE(DiagnosticLogging::record(second, [&] { ++runs; }));
    // Of the three bodies only the one with the current session ran.
    EXPECT_EQ(runs, 1);
    // A body that returns a value gets it back in an optional, which is empty when the body was
    // not run.
    EXPECT_EQ(DiagnosticLogging::record(second, [] { return 42; }), std::optional<int>(42));
    // A body may ask the mode again on the same thread.
    EXPECT_EQ(DiagnosticLogging::record(second, [] { return DiagnosticLogging::isEnabled(); }), std::optional<bool>(true));
    DiagnosticLogging::setEnabled(false);
}

TEST(DiagnosticLogging, FailingBodyReleasesTheLock)
{
    DiagnosticLogging::setEnabled(true);
    const auto session = DiagnosticLogging::sessionID();
    // The explicit int return type selects the value-returning form, since a body that only throws
    // would be deduced as void.
    EXPECT_THROW(DiagnosticLogging::record(session, []() -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // Another thread can still switch the mode.
    std::thread other([] { DiagnosticLogging::setEnabled(false); });
    // If the exception had left the lock held, this join would never return. A second thread is
    // needed because the holding thread can enter the lock again, which would hide the leak.
    other.join();
    EXPECT_FALSE(DiagnosticLogging::isEnabled());
}

TEST(AppLogger, BuildsNothingWhileOffAndWritesBothSinksWhileOn)
{
    TempDataRoot root;
    DebugLog debugLog(root.orvaneFolder());
    std::FILE* out = std::tmpfile();
    AppLogger logger(debugLog, out);

    DiagnosticLogging::setEnabled(false);
    int built = 0;
    logger.log([&] { ++built; return QStringLiteral("costly"); });
    debugLog.flush();
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(QFile::exists(debugLog.url()));

    DiagnosticLogging::setEnabled(true);
    logger.log([&] { ++built; return QStringLiteral("hotkey pressed action=voiceInput"); });
    debugLog.flush();
    // One build serves both sinks; a second call of the callable would make this 2.
    EXPECT_EQ(built, 1);
    // A stream open for update needs a reposition between writing and reading; this also flushes
    // and returns to the start.
    std::rewind(out);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    EXPECT_EQ(QByteArray(buffer, qsizetype(n)), "[Orvane] hotkey pressed action=voiceInput\n");
    const QByteArray file = TempDataRoot::readFile(debugLog.url());
    EXPECT_TRUE(file.endsWith("] hotkey pressed action=voiceInput\n")) << file.constData();
    // The tag belongs to the stream output only. The file has its timestamp and session prefix
    // instead.
    EXPECT_FALSE(file.contains("[Orvane]"));
    std::fclose(out);
    DiagnosticLogging::setEnabled(false);
}

TEST(HiddenLoggingGesture, CountsSixQuickClicks)
{
    struct Case {
        const char* name;
        std::vector<double> clicks;
        std::vector<bool> expected;
    };
    // A run needs six clicks with gaps of at most 0.8 s. In doubles 3.2 - 2.4 comes out slightly
    // above 0.8, so the row with exact gaps passes only if the comparison allows a small
    // tolerance. In the last row 1.2 follows 1.5 and becomes click one of a new run, which makes
    // 2.2 its sixth.
    const std::vector<Case> cases {
        {"half-second clicks", {0.0, 0.5, 1.0, 1.5, 2.0, 2.5}, {false, false, false, false, false, true}},
        {"gaps over 0.8 s", {0.0, 0.9, 1.8, 2.7, 3.6, 4.5}, {false, false, false, false, false, false}},
        {"gaps of 0.75 s within 4 s", {0.0, 0.75, 1.5, 2.25, 3.0, 3.75}, {false, false, false, false, false, true}},
        {"seventh click opens a new run", {0.0, 0.7, 1.4, 2.1, 2.8, 3.5, 4.2}, {false, false, false, false, false, true, false}},
        {"exact 0.8 s gaps count", {0.0, 0.8, 1.6, 2.4, 3.2, 4.0}, {false, false, false, false, false, true}},
        {"span over 4 s", {0.0, 0.8, 1.6, 2.4, 3.2, 4.01}, {false, false, false, false, false, false}},
        {"a click back in time restarts", {1.0, 1.5, 1.2, 1.4, 1.6, 1.8, 2.0, 2.2}, {false, false, false, false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HiddenLoggingGesture gesture;
        for (size_t i = 0; i < c.clicks.size(); ++i)
            EXPECT_EQ(gesture.registerClick(c.clicks[i]), c.expected[i]) << "click " << i;
    }
    HiddenLoggingGesture gesture;
    for (double t : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5})
        gesture.registerClick(t);
    // The sixth click clears the count and the previous time, so the next click starts from one
    // instead of completing the gesture again.
    EXPECT_EQ(gesture.clickCount, 0);
    EXPECT_FALSE(gesture.previousClickAt);
}
