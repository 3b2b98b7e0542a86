/*
 * Runs DebugLog against a temporary data root and checks what reaches the file: session-tagged
 * lines, owner-only modes, trimming at a size limit, and reads of the tail. Appends are queued, so
 * the tests flush before they read the file's bytes or mode directly. The on/off mode and its
 * session belong to DiagnosticLogging and are shared by the whole process, so tests that append
 * set the mode first instead of relying on what ran before. Several tests seed the file through
 * PrivateFiles, which needs the folder to exist.
 */
#include "diagnostics/DebugLog.h"
#include "support/DebugLogMessages.h"
#include "platform/PlatformServices.h"
#include "platform/PrivateFiles.h"
#include "support/HostileFiles.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// A file of `size` bytes made of 99-byte lines ending in line feeds.
QByteArray filler(qint64 size)
{
    QByteArray bytes;
    bytes.reserve(size);
    const QByteArray line = QByteArray(98, 'x') + '\n';
    // Whole lines go in while they fit, and the remainder becomes one shorter line, so the result
    // has the exact size and still ends in a line feed. A size of 200 gives two 99-byte lines,
    // then "y\n". A remainder of 1 gives a bare line feed.
    while (bytes.size() + line.size() <= size)
        bytes += line;
    if (bytes.size() < size)
        bytes += QByteArray(size - bytes.size() - 1, 'y') + '\n';
    return bytes;
}

} // namespace

TEST(DebugLog, WritesNothingWhileOff)
{
    TempDataRoot root;
    DebugLog log(root.orvaneFolder());
    DiagnosticLogging::setEnabled(false);
    bool built = false;
    // The message comes as a callable so that its cost is paid only when logging is on; the flag
    // shows whether it ran.
    log.append([&] { built = true; return QStringLiteral("x"); });
    log.clear();
    log.flush();
    EXPECT_FALSE(built);
    // Even the folder must be absent: while off, neither append nor clear nor flush may leave a
    // trace on disk.
    EXPECT_FALSE(QFileInfo::exists(root.orvaneFolder()));
    EXPECT_TRUE(log.recentLines(120).isEmpty());
}

TEST(DebugLog, FirstLineCreatesPrivateFolderAndFile)
{
    TempDataRoot root;
    LoggingOn on;
    DebugLog log(root.orvaneFolder());
    log.appendText(QStringLiteral("first"));
    log.appendText(QStringLiteral("second\ncontinued"));
    log.flush();
    EXPECT_EQ(TempDataRoot::mode(root.orvaneFolder()), 0700);
    EXPECT_EQ(TempDataRoot::mode(log.url()), 0600);
    const QStringList lines = QString::fromUtf8(TempDataRoot::readFile(log.url())).split(QLatin1Char('\n'));
    // Two messages, one with an embedded line feed, give three lines, and splitting after the
    // final line feed adds an empty fourth piece.
    ASSERT_EQ(lines.size(), 4);
    // Month and day may have one digit, while the time fields have two. The session tag is eight
    // uppercase hex digits.
    const QRegularExpression format(QStringLiteral(R"(^\d{4}/\d{1,2}/\d{1,2} \d{2}:\d{2}:\d{2} \[session [0-9A-F]{8}\] first$)"));
    EXPECT_TRUE(format.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(log.sessionTag()));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] second")));
    // Only the first line of a message gets the timestamp and session prefix; a continuation line
    // is written as it came.
    EXPECT_EQ(lines[2], QStringLiteral("continued"));
    EXPECT_EQ(lines[3], QString());
}

TEST(DebugLog, WriteQueuedUnderAnEarlierSessionIsDropped)
{
    TempDataRoot root;
    LoggingOn on;
    DebugLog log(root.orvaneFolder());
    // Hold the logging lock so the queued line cannot be written before the mode changes.
    DiagnosticLogging::record(DiagnosticLogging::sessionID(), [&] {
        // The line belongs to the session current at this call, not to the one current when the
        // queue gets round to writing it.
        log.appendText(QStringLiteral("early"));
        // Off and on again starts a new session, so the queued line is stale although logging is
        // enabled once more.
        DiagnosticLogging::setEnabled(false);
        DiagnosticLogging::setEnabled(true);
    });
    log.appendText(QStringLiteral("late"));
    log.flush();
    const QByteArray file = TempDataRoot::readFile(log.url());
    EXPECT_FALSE(file.contains("early"));
    EXPECT_TRUE(file.contains("late"));
}

TEST(DebugLog, TrimsToLastFourMiBAtLineBoundaryFromTwentyMiB)
{
    // The size is that of the file before the append. One byte under the limit is left whole even
    // though the new line then carries the file past it, so the check looks at the old size and
    // not at the sum.
    struct Case {
        const char* name;
        qint64 size;
        bool trimmed;
        bool hasLineFeeds;
    };
    const Case cases[] {
        {"just under the limit", qint64(DebugLog::maximumLogBytes) - 1, false, true},
        {"exactly the limit", qint64(DebugLog::maximumLogBytes), true, true},
        {"tail without line feeds", qint64(DebugLog::maximumLogBytes) + 10, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataRoot root;
        LoggingOn on;
        DebugLog log(root.orvaneFolder());
        // The file of 'z' bytes offers no line boundary to cut at, which forces the fallback of
        // keeping the full tail.
        const QByteArray before = c.hasLineFeeds ? filler(c.size) : QByteArray(c.size, 'z');
        ASSERT_TRUE(PrivateFiles::ensureFolder(root.orvaneFolder()));
        ASSERT_TRUE(PrivateFiles::writeAtomically(log.url(), before));
        log.appendText(QStringLiteral("new line"));
        log.flush();
        const QByteArray after = TempDataRoot::readFile(log.url());
        ASSERT_TRUE(after.endsWith("] new line\n"));
        // The new line starts with its timestamp, made of digits, '/', ':' and spaces.
        qsizetype lineStart = after.lastIndexOf(" [session ");
        // Walks back over the timestamp to find where the old content ends. The seeded bytes are
        // 'x', 'y', 'z' and line feeds, none of them in this set, so the walk stops at the right
        // byte even when no line feed separates old and new.
        while (lineStart > 0 && QByteArray("0123456789/: ").contains(after.at(lineStart - 1)))
            --lineStart;
        const QByteArray kept = after.left(lineStart);
        if (!c.trimmed) {
            EXPECT_EQ(kept, before);
        } else if (c.hasLineFeeds) {
            // Strictly less, because the cut falls inside a line and the rest of that line is
            // dropped too.
            EXPECT_LT(kept.size(), qsizetype(DebugLog::retainedLogBytes));
            EXPECT_TRUE(before.endsWith(kept));
            // The kept part starts right after a line feed of the old file.
            EXPECT_EQ(before.at(before.size() - kept.size() - 1), '\n');
        } else {
            // With no line feed in the tail there is nothing to align to, so exactly the retained
            // size stays.
            EXPECT_EQ(kept.size(), qsizetype(DebugLog::retainedLogBytes));
            EXPECT_TRUE(before.endsWith(kept));
        }
    }
}

TEST(DebugLog, RecentLinesReadsTheTailOnly)
{
    TempDataRoot root;
    LoggingOn on;
    DebugLog log(root.orvaneFolder());
    ASSERT_TRUE(PrivateFiles::ensureFolder(root.orvaneFolder()));
    ASSERT_TRUE(PrivateFiles::writeAtomically(log.url(), "a\nb\nc\n"));
    // The empty piece after the last line feed counts towards the limit, so asking for 2 gives "c"
    // and the empty string, not "b" and "c".
    EXPECT_EQ(log.recentLines(2), (QStringList {QStringLiteral("c"), QString()}));
    EXPECT_EQ(log.recentLines(10), (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString()}));
    // Zero and negative counts give an empty list instead of the whole file.
    EXPECT_TRUE(log.recentLines(0).isEmpty());
    EXPECT_TRUE(log.recentLines(-3).isEmpty());

    // Over 2 MiB: the first piece is a whole line, never the tail of one.
    QByteArray big = filler(3 * 1024 * 1024);
    big.truncate(big.lastIndexOf('\n') + 1);
    // The two leading bytes are not valid UTF-8. They must decode to replacement characters
    // without spoiling the lines around them.
    big += "\xff\xfe bad bytes\nlast\n";
    ASSERT_TRUE(PrivateFiles::writeAtomically(log.url(), big));
    // 3 MiB of 99-byte lines is about 31,800 lines, so a count of 100000 does not limit the result
    // and only the byte limit of the read can.
    const QStringList lines = log.recentLines(100000);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QString(98, QLatin1Char('x')));
    // Counting from the end: the last piece is empty, "last" comes before it, and the line with
    // the bad bytes is third.
    EXPECT_TRUE(lines.at(lines.size() - 3).contains(QChar(0xFFFD)));
    EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral("last"));
}

TEST(DebugLog, ClearEmptiesTheFile)
{
    TempDataRoot root;
    LoggingOn on;
    DebugLog log(root.orvaneFolder());
    log.appendText(QStringLiteral("x"));
    // Clear has to keep its place behind the queued append. If it overtook the line, "x" would
    // still be in the file.
    log.clear();
    log.flush();
    // Clearing leaves an existing file of zero bytes; it does not delete it.
    EXPECT_TRUE(QFileInfo::exists(log.url()));
    EXPECT_EQ(TempDataRoot::readFile(log.url()), QByteArray());
}

TEST(DebugLog, SimulatedRunLogsUnderItsOwnRoot)
{
    const QString simulatedRoot = PlatformServices::defaultSimulatedRoot();
    {
        // The variable is set only while the log is constructed. The url checked after it is unset
        // still lies under the simulated root, so the location is settled at construction.
        qputenv("ORVANE_PLATFORM", "simulated");
        const DebugLog log;
        qunsetenv("ORVANE_PLATFORM");
        EXPECT_TRUE(log.url().startsWith(simulatedRoot + QLatin1Char('/'))) << log.url().toStdString();
    }
    const DebugLog installed;
    EXPECT_FALSE(installed.url().startsWith(simulatedRoot)) << installed.url().toStdString();
    EXPECT_TRUE(installed.url().endsWith(QStringLiteral("/Orvane/debug.log"))) << installed.url().toStdString();
}

// A line that does not fit on a full disk leaves nothing behind: the file holds whole lines
// only, and the next line after space returns starts on a line of its own.
TEST(DebugLog, ALineThatDoesNotFitLeavesNoFragment)
{
    TempDataRoot root;
    LoggingOn on;
    DebugLog log(root.orvaneFolder());
    log.appendText(QStringLiteral("first"));
    log.flush();
    const QByteArray before = TempDataRoot::readFile(log.url());
    {
        // Eight bytes of room let a write begin but not finish, the case in which part of a line
        // could stay behind.
        ScopedFileSizeLimit full(rlim_t(before.size() + 8));
        log.appendText(QStringLiteral("a line that does not fit"));
        // The flush must happen inside this block; otherwise the queued line could be written
        // after the limit is lifted and would fit.
        log.flush();
    }
    EXPECT_EQ(TempDataRoot::readFile(log.url()), before);
    log.appendText(QStringLiteral("after"));
    EXPECT_EQ(debugLogMessages(log), (QStringList {QStringLiteral("first"), QStringLiteral("after")}));
}

// debug.log as a link writes nothing through it; a wide log and data folder come back
// private (with umask 022, so a creation that forgets its mode shows).
TEST(DebugLog, NeverWritesThroughALinkAndNarrowsWideModes)
{
    ScopedUmask wideUmask(022);
    TempDataRoot root;
    LoggingOn on;
    DebugLog log(root.orvaneFolder());
    log.appendText(QStringLiteral("created"));
    log.flush();
    EXPECT_EQ(TempDataRoot::mode(root.orvaneFolder()), 0700);
    EXPECT_EQ(TempDataRoot::mode(log.url()), 0600);

    // Widens a folder and file that already exist. Setting the mode only at creation would not
    // repair these, so the next append has to narrow both.
    ASSERT_EQ(::chmod(QFile::encodeName(root.orvaneFolder()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(log.url()).constData(), 0644), 0);
    log.appendText(QStringLiteral("again"));
    log.flush();
    EXPECT_EQ(TempDataRoot::mode(root.orvaneFolder()), 0700);
    EXPECT_EQ(TempDataRoot::mode(log.url()), 0600);

    const QString target = root.filePath(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(target, "theirs\n"));
    // The log file has to go first, because QFile::link does not replace an existing file.
    ASSERT_TRUE(QFile::remove(log.url()));
    ASSERT_TRUE(QFile::link(target, log.url()));
    log.appendText(QStringLiteral("through the link"));
    log.flush();
    // The link's target must keep its exact content, neither extended nor truncated.
    EXPECT_EQ(TempDataRoot::readFile(target), "theirs\n");
}
