#include "platform/AudioLevelMeter.h"
#include "platform/WavHeader.h"
#include "platform/linux/PulseAudioMicrophonePermission.h"
#include "platform/linux/PulseAudioRecorder.h"
#include "support/PulseAudioTestServer.h"
#include "support/TempDataRoot.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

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
    AudioLevelMeter meter;
    meter.add(reinterpret_cast<const std::int16_t*>(pcm.constData()), std::size_t(pcm.size() / 2));
    meter.update();
    return meter.averagePower();
}

} // namespace

TEST(PulseAudioRecorder, RecordsSpeechPlayedIntoARealSoundServer)
{
    for (const char* tool : {"pulseaudio", "paplay", "espeak-ng"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                FAIL() << tool << " is missing (scripts/debian-packages.txt installs it)";
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempDataRoot root;
    PulseAudioTestServer server(root.path());
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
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
        player.waitForFinished(100);
        recorder->updateMeters();
        loudest = std::max(loudest, recorder->averagePower(0));
    }
    ASSERT_EQ(player.state(), QProcess::NotRunning) << "paplay did not finish";
    EXPECT_EQ(player.exitCode(), 0) << player.readAll().toStdString();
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
