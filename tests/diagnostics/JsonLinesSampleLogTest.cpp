/*
 * Checks JsonLinesSampleLog, which appends JSON objects to a file, one per line, under the same
 * session rules as the debug log. Samples are queued, so each check of the file follows a flush.
 * Logging is switched on and off by hand here, and each test leaves it off. The tests look at the
 * file as a reader would: split at line feeds, then parse each piece.
 */
#include "diagnostics/DiagnosticLogging.h"
#include "diagnostics/JsonLinesSampleLog.h"
#include "support/HostileFiles.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

TEST(JsonLinesSampleLog, NothingWhileOffOneCompactObjectPerLineWhileOn)
{
    TempDataRoot root;
    JsonLinesSampleLog log(JsonLinesSampleLog::intentTraining, root.orvaneFolder());
    EXPECT_TRUE(log.fileURL().endsWith(QStringLiteral("/intent-training-samples.jsonl")));

    DiagnosticLogging::setEnabled(false);
    log.append(QJsonObject {{QStringLiteral("id"), 0}});
    log.flush();
    // Appending while off must not even create the folder.
    EXPECT_FALSE(QFileInfo::exists(root.orvaneFolder()));

    DiagnosticLogging::setEnabled(true);
    // The text holds a real line feed and quotes. JSON escapes both, so the object still takes a
    // single line in the file.
    const QJsonObject first {{QStringLiteral("text"), QStringLiteral("line one\nline \"two\"")}, {QStringLiteral("n"), 1}};
    const QJsonObject second {{QStringLiteral("nested"), QJsonObject {{QStringLiteral("a"), QJsonArray {1, 2}}}}};
    log.append(first);
    log.append(second);
    log.flush();
    const QByteArray file = TempDataRoot::readFile(log.fileURL());
    const QList<QByteArray> lines = file.split('\n');
    // Two objects and the empty piece after the last line feed. Indented output would give more
    // pieces.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    // Comparing parsed objects keeps the check independent of the order in which keys are written.
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object(), first);
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object(), second);
    EXPECT_EQ(TempDataRoot::mode(log.fileURL()), 0600);
    EXPECT_EQ(TempDataRoot::mode(root.orvaneFolder()), 0700);
    DiagnosticLogging::setEnabled(false);
}

TEST(JsonLinesSampleLog, SampleQueuedUnderEarlierSessionIsDropped)
{
    TempDataRoot root;
    JsonLinesSampleLog log(JsonLinesSampleLog::assistantImageRouting, root.orvaneFolder());
    DiagnosticLogging::setEnabled(true);
    // While this body runs, the logging lock is held and the queued sample cannot be written. By
    // the time it is released the session has changed, so the sample no longer matches.
    DiagnosticLogging::record(DiagnosticLogging::sessionID(), [&] {
        log.append(QJsonObject {{QStringLiteral("id"), 1}});
        DiagnosticLogging::setEnabled(false);
        DiagnosticLogging::setEnabled(true);
    });
    log.flush();
    // The session check comes before the file is opened for writing: a dropped sample leaves no
    // empty file.
    EXPECT_FALSE(QFileInfo::exists(log.fileURL()));
    DiagnosticLogging::setEnabled(false);
}

// A sample that does not fit on a full disk leaves no fragment: every line parses, and the
// next sample after space returns is readable.
TEST(JsonLinesSampleLog, ASampleThatDoesNotFitLeavesEveryLineWhole)
{
    TempDataRoot root;
    JsonLinesSampleLog log(JsonLinesSampleLog::intentTraining, root.orvaneFolder());
    DiagnosticLogging::setEnabled(true);
    log.append(QJsonObject {{QStringLiteral("n"), 1}});
    log.append(QJsonObject {{QStringLiteral("n"), 2}});
    log.flush();
    const QByteArray before = TempDataRoot::readFile(log.fileURL());
    {
        // The sample below takes 82 bytes with its line feed in compact form, so six bytes of room
        // can hold only the start of it.
        ScopedFileSizeLimit full(rlim_t(before.size() + 6));
        log.append(QJsonObject {{QStringLiteral("n"), 3}, {QStringLiteral("text"), QString(64, QLatin1Char('x'))}});
        log.flush();
    }
    // Byte equality shows that the failed write was undone completely and that earlier samples
    // were not touched.
    EXPECT_EQ(TempDataRoot::readFile(log.fileURL()), before);
    log.append(QJsonObject {{QStringLiteral("n"), 4}});
    log.flush();
    QList<int> numbers;
    for (const QByteArray& line : TempDataRoot::readFile(log.fileURL()).split('\n')) {
        // The piece after the final line feed is empty and is not a JSON document.
        if (line.isEmpty())
            continue;
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        // A line that failed to parse would add 0 here, because a missing value converts to 0, so
        // the list below would differ as well.
        numbers.append(document.object().value(QStringLiteral("n")).toInt());
    }
    // Sample 3 is lost, not retried, and 4 stands on its own line.
    EXPECT_EQ(numbers, (QList<int> {1, 2, 4}));
    DiagnosticLogging::setEnabled(false);
}
