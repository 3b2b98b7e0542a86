#include "model/assistant/AssistantSnapshot.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <iostream>
#include <random>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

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

// TERM, INT (a terminal's Ctrl+C) or HUP (its window closed) with writes queued and the
// main thread stalled: the process drains the queue and ends by itself, well before a KILL
// 2 s later would.
TEST(StoreCrashSafety, EndingSignalsDrainQueuedWritesWhileMainThreadIsStalled)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QProcess writer;
        writer.start(writerProgram, {folder.path(), QStringLiteral("term"), QStringLiteral("100")});
        ASSERT_TRUE(writer.waitForStarted(5000));
        ASSERT_TRUE(readLine(writer, 10000).has_value());
        const auto queued = readLine(writer, 10000);
        ASSERT_EQ(queued, QStringLiteral("queued 100"));
        ::kill(pid_t(writer.processId()), signal);
        ASSERT_TRUE(writer.waitForFinished(10000)) << "still running after the signal";
        // Ended by its own signal thread (exit 128 + signal), not by the signal's default
        // action and not by the main thread, which sleeps far longer.
        EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer.exitCode(), 128 + signal);
        const auto decoded =
            AssistantSnapshot::decodeFile(TempDataRoot::readFile(folder.path() + QStringLiteral("/Orvane/store.json")));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->notes.size(), 100);
    }
}

// Something at store.json that is no regular file never stalls or exhausts the start: it
// is kept aside at once and the store starts empty.
TEST(StoreCrashSafety, AStoreThatIsNoRegularFileIsKeptAsideAtOnce)
{
    struct Case {
        const char* name;
        std::function<bool(const QByteArray&)> make;
    } cases[] = {
        {"fifo", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600) == 0; }},
        {"link to /dev/zero", [](const QByteArray& path) { return ::symlink("/dev/zero", path.constData()) == 0; }},
        {"dangling link", [](const QByteArray& path) { return ::symlink("/nonexistent/store", path.constData()) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/Orvane")));
        ASSERT_TRUE(c.make(QFile::encodeName(folder.path() + QStringLiteral("/Orvane/store.json"))));
        QProcess writer;
        writer.start(writerProgram, {folder.path(), QStringLiteral("start")});
        ASSERT_TRUE(writer.waitForStarted(5000));
        const auto started = readLine(writer, 5000);
        ASSERT_TRUE(started.has_value()) << "start-up did not finish within 5 s";
        EXPECT_EQ(*started, QStringLiteral("started leftovers=0 kept=1 notes=0"));
        ASSERT_TRUE(writer.waitForFinished(5000));
        EXPECT_EQ(writer.exitCode(), 0);
    }
}
