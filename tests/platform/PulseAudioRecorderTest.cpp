/*
 * Runs the recorder against a test PulseAudio server whose null sink monitor serves as the
 * microphone. One test blocks the disk sync through an injected hook and shows that a stop still
 * leaves a complete file. Another plays synthesized speech into the sink and checks meters, clock,
 * header and samples against each other. The last points the client at a socket that does not
 * exist.
 */
#include "platform/audio/AudioLevelMeter.h"
#include "platform/audio/WavHeader.h"
#include "platform/linux/audio/PulseAudioMicrophonePermission.h"
#include "platform/linux/audio/PulseAudioRecorder.h"
#include "support/PulseAudioTestServer.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Can take 5 s for the start plus timeoutMs, and 2 s more after a kill. The exit status counts
// only once the process has finished; a crash or a non-zero code is a failure.
bool runTool(const QString& program, const QStringList& arguments, int timeoutMs, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForStarted(5000) && process.waitForFinished(timeoutMs);
    if (!finished)
        process.kill(), process.waitForFinished(2000);
    *output = QString::fromUtf8(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

double rmsDecibels(const QByteArray& pcm)
{
    // The meter takes samples, not bytes, so the size is halved: 32000 bytes are 16000 samples.
    AudioLevelMeter meter;
    meter.add(reinterpret_cast<const std::int16_t*>(pcm.constData()), std::size_t(pcm.size() / 2));
    meter.update();
    return meter.averagePower();
}

// A disk whose sync hangs until the test lets it go (or a watchdog does, so a stop that
// waits on it ends the test instead of hanging it).
struct HangingSync : std::enable_shared_from_this<HangingSync> {
    // Guards both flags, which the syncing thread and the test thread share. One condition
    // variable serves both directions, so each wait tests its own flag.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    std::function<void(int)> hook()
    {
        // The hook holds a reference to this object, so a sync still waiting after the test has
        // dropped its pointer does not touch freed memory. shared_from_this() needs an owning
        // shared_ptr, hence make_shared in the test.
        return [self = shared_from_this()](int) {
            std::unique_lock lock(self->mutex);
            self->entered = true;
            self->changed.notify_all();
            // Waiting gives up the mutex, which lets waitEntered() and release() in while the hook
            // is blocked.
            self->changed.wait_for(lock, std::chrono::seconds(20), [&] { return self->released; });
        };
    }
    bool waitEntered()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
    }
    bool isReleased()
    {
        std::lock_guard lock(mutex);
        return released;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Checks both length fields against the real file size. With a 44-byte header and 3200 bytes of
// audio, the field at 40 holds 3200 and the one at 4 holds 3236, since the RIFF length leaves out
// the first 8 bytes. A failed ASSERT leaves only this helper, not the calling test.
void expectCompleteWav(const QString& path)
{
    const QByteArray file = TempDataRoot::readFile(path);
    ASSERT_GE(file.size(), WavHeader::size);
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 40), quint32(file.size() - WavHeader::size));
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 4), quint32(file.size() - 8));
}

} // namespace

TEST(PulseAudioRecorder, TheStopHandsTheFinishedFileOverWithoutWaitingForTheDisk)
{
    const QString missing = PulseAudioTestServer::missingTool();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString() << " is missing (scripts/debian-packages.txt installs it)";
    TempDataRoot root;
    PulseAudioTestServer server(root.path());
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    struct Case {
        const char* name;
        double maximumSeconds;
        bool workerEndsFirst; // the recording reached its maximum and the worker is syncing
    };
    // A negative maximum means prepare only. The 0.2 s recording ends by itself, so its worker is
    // already inside the hook when stop() is called; at 30 s it is the stop that ends the
    // recording.
    const Case cases[] = {
        {"stopped while recording", 30, false},
        {"stopped while the full recording syncs", 0.2, true},
        {"stopped while prepared only", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = root.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".wav"));
        auto hanging = std::make_shared<HangingSync>();
        HangingSync& disk = *hanging;
        PulseAudioRecorder recorder(path, AudioRecordingFormat{}, disk.hook());
        if (c.maximumSeconds < 0) {
            ASSERT_TRUE(recorder.prepareToRecord());
        } else {
            ASSERT_TRUE(recorder.record(c.maximumSeconds));
            if (c.workerEndsFirst)
                ASSERT_TRUE(disk.waitEntered());
            else
                ASSERT_TRUE(waitUntil([&] { return recorder.currentTime() >= 0.1; }));
        }
        recorder.stop();
        EXPECT_FALSE(disk.isReleased()) << "the stop waited for the sync";
        EXPECT_FALSE(recorder.isRecording());
        // The test has not let the sync go yet, so both header lengths must be in the file without
        // its completion.
        expectCompleteWav(path);
        // The sync still happens, once, off the stopping thread.
        EXPECT_TRUE(disk.waitEntered());
        disk.release();
        EXPECT_TRUE(recorder.deleteRecording());
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST(PulseAudioRecorder, RecordsSpeechPlayedIntoARealSoundServer)
{
    for (const char* tool : {"pulseaudio", "paplay", "espeak-ng"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            FAIL() << tool << " is missing (scripts/debian-packages.txt installs it)";
    }
    TempDataRoot root;
    PulseAudioTestServer server(root.path());
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // Read right after construction, with no polling, so the first answer must already reflect the
    // running server.
    EXPECT_EQ(PulseAudioMicrophonePermission().status(), MicrophoneAuthorization::authorized);

    const QString speech = root.filePath(QStringLiteral("speech.wav"));
    QString output;
    ASSERT_TRUE(runTool(QStringLiteral("espeak-ng"),
                        {QStringLiteral("-w"), speech, QStringLiteral("Please write down one two three four five.")},
                        30000, &output))
        << output.toStdString();

    const QString path = root.filePath(QStringLiteral("recording.wav"));
    PulseAudioRecorderFactory factory;
    auto recorder = factory.makeRecorder(path, AudioRecordingFormat{});
    ASSERT_TRUE(recorder->prepareToRecord());
    // The header is there before any audio.
    EXPECT_EQ(TempDataRoot::readFile(path).left(4), "RIFF");
    ASSERT_TRUE(recorder->record(30));
    EXPECT_TRUE(recorder->isRecording());

    // Nothing plays yet: the monitor delivers digital silence.
    QThread::msleep(400);
    // Levels are read after updateMeters(), here and in the loop below. Silence must give exactly
    // the floor of -120, not a value near it.
    recorder->updateMeters();
    EXPECT_EQ(recorder->averagePower(0), -120.0f);
    EXPECT_EQ(recorder->peakPower(0), -120.0f);

    QProcess player;
    player.setProcessChannelMode(QProcess::MergedChannels);
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speech});
    ASSERT_TRUE(player.waitForStarted(5000));
    float loudest = -120.0f;
    QElapsedTimer timer;
    timer.start();
    while (player.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
        // Paces the loop at 100 ms and also lets QProcess notice the exit, since no event loop
        // runs here.
        player.waitForFinished(100);
        recorder->updateMeters();
        loudest = std::max(loudest, recorder->averagePower(0));
    }
    ASSERT_EQ(player.state(), QProcess::NotRunning) << "paplay did not finish";
    EXPECT_EQ(player.exitCode(), 0) << player.readAll().toStdString();
    // Sound still on its way through the server gets 200 ms to arrive. The clock is then read
    // before the stop, to be compared with the file's length.
    QThread::msleep(200);
    const double recordedSeconds = recorder->currentTime();
    recorder->stop();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_GT(loudest, -60.0f);

    const QByteArray file = TempDataRoot::readFile(path);
    ASSERT_GT(file.size(), WavHeader::size);
    EXPECT_EQ(file.left(4), "RIFF");
    EXPECT_EQ(file.mid(8, 4), "WAVE");
    EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + 20), 1);
    EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + 34), 16);
    const quint32 dataBytes = qFromLittleEndian<quint32>(file.constData() + 40);
    EXPECT_EQ(qsizetype(dataBytes), file.size() - WavHeader::size);
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 4), quint32(file.size() - 8));
    // 16000 samples of 2 bytes on one channel make 32000 bytes a second, so 64000 bytes are 2 s.
    // The tolerance of 0.05 s is 1600 bytes.
    EXPECT_NEAR(dataBytes / 32000.0, recordedSeconds, 0.05);
    // espeak-ng speaks this sentence for well over a second.
    EXPECT_GT(dataBytes / 32000.0, 1.5);
    EXPECT_GT(rmsDecibels(file.mid(WavHeader::size)), -50.0);
    EXPECT_EQ(TempDataRoot::mode(path), 0600);

    EXPECT_TRUE(recorder->deleteRecording());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PulseAudioRecorder, NoServerMeansNoMicrophone)
{
    TempDataRoot root;
    // The variable belongs to the whole process, so it is put back at the end. The checks in
    // between are EXPECT, because an ASSERT would return early and skip the restoring.
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + root.filePath(QStringLiteral("absent.sock"))).toUtf8());
    EXPECT_EQ(PulseAudioMicrophonePermission().status(), MicrophoneAuthorization::denied);
    auto recorder = PulseAudioRecorderFactory().makeRecorder(root.filePath(QStringLiteral("r.wav")), AudioRecordingFormat{});
    EXPECT_FALSE(recorder->record(1));
    if (previous.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);
}
