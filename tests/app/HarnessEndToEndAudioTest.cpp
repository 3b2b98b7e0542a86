/*
 * Starts one copy of the program and then, for each warm-up case, runs a second process in
 * benchmark mode and checks its exit, its standard output line by line and the log file it leaves.
 * SetUp goes from the sound server to the desktop, the loopback service and the first copy,
 * because each later step needs what the earlier ones put in the shared environment. The tone
 * player and the benchmark get that same environment, so what one plays into the sink is what the
 * other records. The cases share a single running copy, which has to survive them all.
 */
#include "platform/OrvaneBuildInfo.h"
#include "platform/audio/WavHeader.h"
#include "support/PulseAudioTestServer.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

// The audio start-up benchmark of the real program on a private desktop and sound server
// (a null sink's monitor as the microphone), started beside a running copy.

namespace {

using namespace std::chrono_literals;

class HarnessEndToEndAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        QFile::setPermissions(scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Checked before anything is launched, so a missing player is reported by name and not as
        // a tone that failed to start.
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty()) << "paplay is missing (scripts/install-deps)";
        QString error;
        // First: the desktop's environment carries the sound server's address.
        ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        // Has to come before origin() is read for the environment below.
        ASSERT_TRUE(standIn.listen());
        environment = session.environment();
        environment.insert(QStringLiteral("ORVANE_SERVICE_ORIGIN"), standIn.origin().toString());
        environment.remove(QStringLiteral("ORVANE_PLATFORM"));

        running.setProcessEnvironment(environment);
        running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        running.start(QStringLiteral(ORVANE_EXECUTABLE), {});
        ASSERT_TRUE(running.waitForStarted(10000));
        // Up once it holds the program's name on the bus.
        QDBusConnection bus = QDBusConnection::connectToBus(session.sessionBusAddress(), QStringLiteral("audio-e2e"));
        // A started process does not yet hold the name; without this wait the benchmark could run
        // before there is a copy to be beside.
        ASSERT_TRUE(waitUntil([&] { return bus.interface()->isServiceRegistered(QString::fromLatin1(OrvaneBuildInfo::bundleIdentifier)).value(); },
                              30s));
    }

    void TearDown() override
    {
        // Also right after a SetUp that stopped halfway or a case without a tone: on a QProcess
        // that never started, both calls return at once.
        for (QProcess* process : {&tone, &running}) {
            process->kill();
            process->waitForFinished(5000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("audio-e2e"));
    }

    // 20 s of a 440 Hz tone at half scale played into the null sink.
    void playTone()
    {
        // 16,000 × 20 = 320,000 mono samples, 640,000 bytes. The length covers the benchmark's
        // launch, warm-up and three captures of 350 ms; the test ends the player itself.
        const int rate = 16000, samples = rate * 20;
        QByteArray pcm(samples * 2, Qt::Uninitialized);
        for (int i = 0; i < samples; ++i)
            qToLittleEndian<qint16>(qint16(16000 * std::sin(2 * M_PI * 440 * i / rate)), pcm.data() + 2 * i);
        const QString path = scratch.filePath(QStringLiteral("tone.wav"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The default format has to agree with the samples made above (16 kHz, mono, 16 bits), or
        // the tone would play at another pitch and length. The header takes the size in bytes, not
        // in samples.
        file.write(WavHeader::build(AudioRecordingFormat {}, quint32(pcm.size())) + pcm);
        file.close();
        tone.setProcessEnvironment(environment);
        tone.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), path});
        ASSERT_TRUE(tone.waitForStarted(10000));
    }

    // Order matters: the sound server is built from the scratch path, and destruction runs
    // backwards, so the processes go before the desktop and the server they use.
    QTemporaryDir scratch;
    PulseAudioTestServer pulse {scratch.path()};
    X11TestSession session;
    ServiceStandIn standIn {ServiceStandIn::Options {}};
    QProcessEnvironment environment;
    QProcess running;
    QProcess tone;
};

TEST_F(HarnessEndToEndAudio, BesideARunningCopyTheBenchmarkWritesItsLinesToOutputAndLogThenEnds)
{
    // The silent case follows one with a tone, so it depends on the player having ended by then.
    const struct {
        const char* name;
        QString warmup;
        bool tone;
        // What follows "firstSignalMeterMs=" on each capture line.
        QString firstSignal;
        // The warm-up's own line before its completion line; none for "engine".
        QString warmupLine;
    } cases[] = {
        // The warm-up's 0.1 s recording holds 1,600 samples; at least half are asked below.
        {"a tone on the input", QStringLiteral("microphone-recorder"), true, QStringLiteral("\\d+\\.\\d"),
         QStringLiteral("^audioStartupBenchmark warmup mode=microphone-recorder prepared=true recordAccepted=true "
                        "sampledBytes=(\\d+) uploaded=false tempFileDeleted=true$")},
        {"a silent input", QStringLiteral("microphone-recorder"), false, QStringLiteral("none"),
         QStringLiteral("^audioStartupBenchmark warmup mode=microphone-recorder prepared=true recordAccepted=true "
                        "sampledBytes=(\\d+) uploaded=false tempFileDeleted=true$")},
        {"a prepared recorder first", QStringLiteral("recorder-prepare"), true, QStringLiteral("\\d+\\.\\d"),
         QStringLiteral("^audioStartupBenchmark warmup mode=recorder-prepare prepared=true$")},
        {"the input's stream opened first", QStringLiteral("engine"), true, QStringLiteral("\\d+\\.\\d"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tone) {
            ASSERT_NO_FATAL_FAILURE(playTone());
        }
        QProcess benchmark;
        benchmark.setProcessEnvironment(environment);
        benchmark.start(QStringLiteral(ORVANE_EXECUTABLE),
                        {QStringLiteral("--measure-audio-startup"), QStringLiteral("--audio-startup-warmup=") + c.warmup});
        ASSERT_TRUE(benchmark.waitForStarted(10000));
        // Read while the process is still up, since QProcess reports 0 once it has ended; the
        // log's name contains this id.
        const qint64 pid = benchmark.processId();
        ASSERT_TRUE(waitUntil([&] { return benchmark.state() == QProcess::NotRunning; }, 60s)) << "the benchmark never ended";
        // Waiting for the end matters as much as the kill: the same QProcess is started again by a
        // later case, which fails while it still runs, and leftover sound would reach the silent
        // case.
        tone.kill();
        tone.waitForFinished(5000);
        EXPECT_EQ(benchmark.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(benchmark.exitCode(), 0);
        const QByteArray output = benchmark.readAllStandardOutput();
        const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Counts the warm-up's own line, if it has one, plus the completion line. For "engine" the
        // completion is at index 2 and the captures at 3 to 5, 7 lines in all; otherwise they are
        // at 3 and 4 to 6, 8 lines in all.
        const int warmupLines = c.warmupLine.isEmpty() ? 1 : 2;
        // Fatal, because the fixed indexes below would run past a shorter list.
        ASSERT_EQ(lines.size(), 6 + warmupLines) << output.constData() << benchmark.readAllStandardError().constData();

        const QString folder = session.runtimeDirectory() + QStringLiteral("/orvane");
        const QString log = folder + QStringLiteral("/orvane-audio-startup-benchmark-%1.log").arg(pid);
        EXPECT_EQ(lines.at(0), QStringLiteral("audioStartupBenchmark report=") + log) << lines.at(0).toStdString();
        // The input is the sound server's default source: the null sink's monitor.
        EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("audioStartupBenchmark started input=")));
        // Only the two ends of the line are checked; the input's readable name between them is
        // left open.
        EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral(" inputID=%1.monitor warmup=%2 captureMs=350")
                                             .arg(PulseAudioTestServer::sinkName(), c.warmup)))
            << lines.at(1).toStdString();
        if (!c.warmupLine.isEmpty()) {
            const QRegularExpressionMatch warmup = QRegularExpression(c.warmupLine).match(lines.at(2));
            EXPECT_TRUE(warmup.hasMatch()) << lines.at(2).toStdString();
            // True only for a pattern with a byte count to capture: "recorder-prepare" has no
            // group and gives 0, a failed match gives -1.
            if (warmup.lastCapturedIndex() == 1) {
                // The bound is in bytes: a 44-byte header plus 800 samples of 2 bytes, 1,644 in
                // total.
                EXPECT_GT(warmup.captured(1).toInt(), 44 + 1600) << lines.at(2).toStdString();
            }
        }
        EXPECT_TRUE(lines.at(warmupLines + 1).startsWith(QStringLiteral("audioStartupBenchmark warmupComplete mode=%1 elapsedMs=").arg(c.warmup)))
            << lines.at(warmupLines + 1).toStdString();
        const char* labels[] = {"firstCapture", "secondCapture", "thirdCapture"};
        for (int i = 0; i < 3; ++i) {
            // Anchored at both ends, so an added, missing or reordered field fails. The
            // two-argument arg() fills both places in one pass.
            const QRegularExpression pass(QStringLiteral(
                "^audioStartupBenchmark pass=%1 createMs=\\d+\\.\\d prepareMs=\\d+\\.\\d recordCallMs=\\d+\\.\\d "
                "firstSignalMeterMs=%2 bytes=(\\d+) averagePowerDb=-?\\d+\\.\\d totalMs=\\d+\\.\\d+ "
                "measurement=AVAudioRecorder\\.meter thresholdDb=-119\\.5 tempFileDeleted=true$")
                                              .arg(QString::fromLatin1(labels[i]), c.firstSignal));
            const QString line = lines.at(warmupLines + 2 + i);
            const QRegularExpressionMatch match = pass.match(line);
            // 8,000 bytes are 0.25 s at 32,000 bytes a second, which leaves room for a capture
            // that starts late.
            ASSERT_TRUE(match.hasMatch()) << line.toStdString();
            // 0.35 s recorded: 11,200 bytes of samples.
            EXPECT_GT(match.captured(1).toInt(), 44 + 8000) << line.toStdString();
        }
        EXPECT_EQ(lines.last(), QStringLiteral("audioStartupBenchmark completed warmup=%1 deviceSwitch=not_exercised uploads=0").arg(c.warmup));

        // The same bytes in the private log; the recordings are gone.
        EXPECT_EQ(TempDataRoot::readFile(log), output);
        EXPECT_EQ(TempDataRoot::mode(log), 0600);
        EXPECT_EQ(TempDataRoot::mode(folder), 0700);
        // Filtered by suffix because the logs of this case and the earlier ones stay in the
        // folder.
        EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty());
        // The running copy was neither handed the launch nor ended.
        EXPECT_EQ(running.state(), QProcess::Running);
    }
}

} // namespace
