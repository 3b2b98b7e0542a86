#include "diagnostics/DiagnosticLogging.h"
#include "diagnostics/JsonLinesSampleLog.h"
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
    EXPECT_FALSE(QFileInfo::exists(root.orvaneFolder()));

    DiagnosticLogging::setEnabled(true);
    const QJsonObject first {{QStringLiteral("text"), QStringLiteral("line one\nline \"two\"")}, {QStringLiteral("n"), 1}};
    const QJsonObject second {{QStringLiteral("nested"), QJsonObject {{QStringLiteral("a"), QJsonArray {1, 2}}}}};
    log.append(first);
    log.append(second);
    log.flush();
    const QByteArray file = TempDataRoot::readFile(log.fileURL());
    const QList<QByteArray> lines = file.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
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
    DiagnosticLogging::record(DiagnosticLogging::sessionID(), [&] {
        log.append(QJsonObject {{QStringLiteral("id"), 1}});
        DiagnosticLogging::setEnabled(false);
        DiagnosticLogging::setEnabled(true);
    });
    log.flush();
    EXPECT_FALSE(QFileInfo::exists(log.fileURL()));
    DiagnosticLogging::setEnabled(false);
}
