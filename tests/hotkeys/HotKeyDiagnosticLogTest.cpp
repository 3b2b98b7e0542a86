/*
 * Checks how hotkey log lines are built from values, queued and handed to the logger. A message
 * takes its values when it is constructed, is turned into text only if logging is on, and comes
 * out in the order of the enqueue calls. The tests flush before they read the captured lines,
 * since an enqueued line may not have been written yet.
 */
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A value whose description has a side effect.
struct Noisy {
    std::atomic<int>* described;
};
// Found through the namespace of Noisy when a message describes its values. The counter shows
// whether that happened.
QString hotKeyDescription(const Noisy& noisy)
{
    ++*noisy.described;
    return QStringLiteral("noisy");
}

} // namespace

TEST(HotKeyDiagnosticLog, NothingIsDescribedWhileLoggingIsOff)
{
    CapturedLog captured(false);
    HotKeyDiagnosticLog log(captured.logger());
    std::atomic<int> described = 0;
    // Building and queuing the message must not describe the value, so that logging costs little
    // while it is off.
    log.enqueue(HotKeyDiagnosticMessage("hotkey test value=", Noisy {&described}));
    log.flush();
    EXPECT_EQ(described, 0);
    EXPECT_TRUE(captured.lines().isEmpty());

    // The switch takes effect on a log that already exists; the earlier line was dropped and does
    // not turn up now.
    DiagnosticLogging::setEnabled(true);
    log.enqueue(HotKeyDiagnosticMessage("hotkey test value=", Noisy {&described}));
    log.flush();
    EXPECT_EQ(described, 1);
    EXPECT_EQ(captured.lines(), QStringList {"hotkey test value=noisy"});
}

TEST(HotKeyDiagnosticLog, ValuesAreCopiedWhenTheLineIsBuilt)
{
    CapturedLog captured;
    HotKeyDiagnosticLog log(captured.logger());
    QString source = QStringLiteral("carbonHotKey");
    std::vector<std::uint32_t> keys {1, 2};
    HotKeyDiagnosticMessage message("hotkey pressed source=", source, " keys=", keys);
    source = QStringLiteral("changed");
    keys.push_back(3);
    // Joining adds no separator, hence "ahotkey" at the front of the expected line. The keys are
    // still [1, 2], because the message was built before 3 was added.
    log.enqueue(HotKeyDiagnosticMessage("a") + message + HotKeyDiagnosticMessage("b"));
    log.flush();
    EXPECT_EQ(captured.lines(), QStringList {"ahotkey pressed source=carbonHotKey keys=[1, 2]b"});
}

TEST(HotKeyDiagnosticLog, StandardDescriptions)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{6f1c2a3b-0d4e-4f5a-8b6c-7d8e9fa0b1c2}"));
    // Whole doubles keep their ".0", UUIDs are in upper case without braces, and neighbouring
    // values are joined without a space, as in "truefalse".
    const std::pair<HotKeyDiagnosticMessage, QString> cases[] = {
        {HotKeyDiagnosticMessage("plain"), "plain"},
        {HotKeyDiagnosticMessage(2.0), "2.0"},
        {HotKeyDiagnosticMessage(0.1), "0.1"},
        {HotKeyDiagnosticMessage(1234.5), "1234.5"},
        {HotKeyDiagnosticMessage(-3.0), "-3.0"},
        {HotKeyDiagnosticMessage(std::uint32_t(4000000000u)), "4000000000"},
        {HotKeyDiagnosticMessage(std::int64_t(-7)), "-7"},
        {HotKeyDiagnosticMessage(std::uint64_t(0x9E0000)), "10354688"},
        {HotKeyDiagnosticMessage(true, false), "truefalse"},
        {HotKeyDiagnosticMessage(id), "6F1C2A3B-0D4E-4F5A-8B6C-7D8E9FA0B1C2"},
        {HotKeyDiagnosticMessage(std::vector<std::uint32_t> {1, 2}), "[1, 2]"},
        {HotKeyDiagnosticMessage(std::vector<std::uint32_t> {}), "[]"},
        {HotKeyDiagnosticMessage(QList<std::uint32_t> {63}), "[63]"},
    };
    for (const auto& [message, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(message.text(), text);
    }
}

TEST(HotKeyDiagnosticLog, LinesFromTwoThreadsKeepTheirEnqueueOrder)
{
    CapturedLog captured;
    HotKeyDiagnosticLog log(captured.logger());
    std::mutex order;
    QStringList expected;
    auto writer = [&](const char* name) {
        for (int i = 0; i < 200; ++i) {
            // One lock covers both the append and the enqueue. Without it the other thread could
            // slip in between, and expected would no longer tell the true order.
            std::lock_guard lock(order);
            const QString who = QString::fromLatin1(name);
            expected.append(QStringLiteral("line %1 %2").arg(who).arg(i));
            log.enqueue(HotKeyDiagnosticMessage("line ", who, " ", i));
        }
    };
    std::thread first(writer, "first");
    std::thread second(writer, "second");
    // Both writers must be done before the flush, or lines queued after it could be missing.
    first.join();
    second.join();
    log.flush();
    EXPECT_EQ(captured.lines(), expected);
}
