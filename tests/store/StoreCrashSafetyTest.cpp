#include "model/AssistantSnapshot.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>
#include <random>

#include <csignal>

namespace {

const QString writerProgram = QStringLiteral(ORVANE_STORE_CRASH_WRITER);

struct Run {
    QString startedLine;
    qint64 lastWritten = -1;
};

// Waits for one line of the writer's output, at most `deadlineMs`.
std::optional<QString> readLine(QProcess& process, int deadlineMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine()) {
        const int left = deadlineMs - int(timer.elapsed());
        if (left <= 0 || !process.waitForReadyRead(left))
            return process.canReadLine() ? std::optional(QString::fromUtf8(process.readLine()).trimmed()) : std::nullopt;
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace

// A writer killed at random moments leaves a document that decodes and holds every note of
// its last finished write.
TEST(StoreCrashSafety, KilledWritesNeverLoseTheLastFinishedWrite)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const unsigned seed = std::random_device{}();
    std::cout << "seed=" << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 40);
    const QString storePath = folder.path() + QStringLiteral("/Orvane/store.json");

    qint64 onDisk = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(QStringLiteral("round %1 seed %2").arg(round).arg(seed).toStdString());
        QProcess writer;
        writer.start(writerProgram, {folder.path(), QStringLiteral("notes")});
        ASSERT_TRUE(writer.waitForStarted(5000));
        const auto started = readLine(writer, 10000);
        ASSERT_TRUE(started.has_value());
        EXPECT_TRUE(started->startsWith(QStringLiteral("started leftovers=0 kept=0 "))) << started->toStdString();
        // The start sees exactly what the last run left.
        qint64 lastReported = started->section(QStringLiteral("notes="), 1).toLongLong();
        EXPECT_EQ(lastReported, onDisk);

        QThread::msleep(delayMs(random));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(5000));
        for (const QString& line : QString::fromUtf8(writer.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("written ")))
                lastReported = std::max(lastReported, line.section(QLatin1Char(' '), 1).toLongLong());
        }
        const QByteArray bytes = TempDataRoot::readFile(storePath);
        if (bytes.isEmpty() && lastReported == 0)
            continue;
        const auto decoded = AssistantSnapshot::decodeFile(bytes);
        ASSERT_TRUE(decoded.has_value()) << "store.json does not decode";
        // Every note of the last finished write, and at most the one being written.
        EXPECT_GE(decoded->notes.size(), lastReported);
        EXPECT_LE(decoded->notes.size(), lastReported + 1);
        onDisk = decoded->notes.size();
    }
    // The next start removes what the last kill left behind.
    QProcess writer;
    writer.start(writerProgram, {folder.path(), QStringLiteral("notes")});
    ASSERT_TRUE(writer.waitForStarted(5000));
    const auto started = readLine(writer, 10000);
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started->startsWith(QStringLiteral("started leftovers=0 kept=0 ")));
    writer.kill();
    writer.waitForFinished(5000);
}

// TERM with writes queued and the main thread stalled: the process drains the queue and
// ends by itself, well before a KILL 2 s later would.
TEST(StoreCrashSafety, TermDrainsQueuedWritesWhileMainThreadIsStalled)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess writer;
    writer.start(writerProgram, {folder.path(), QStringLiteral("term"), QStringLiteral("100")});
    ASSERT_TRUE(writer.waitForStarted(5000));
    ASSERT_TRUE(readLine(writer, 10000).has_value());
    const auto queued = readLine(writer, 10000);
    ASSERT_EQ(queued, QStringLiteral("queued 100"));
    ::kill(pid_t(writer.processId()), SIGTERM);
    ASSERT_TRUE(writer.waitForFinished(10000)) << "still running after TERM";
    // Ended by its own signal thread (exit 143), not by the signal's default action and
    // not by the main thread, which sleeps far longer.
    EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer.exitCode(), 143);
    const auto decoded =
        AssistantSnapshot::decodeFile(TempDataRoot::readFile(folder.path() + QStringLiteral("/Orvane/store.json")));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->notes.size(), 100);
}
