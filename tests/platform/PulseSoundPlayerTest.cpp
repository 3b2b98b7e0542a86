#include "platform/ApplicationBundle.h"
#include "platform/audio/AudioLevelMeter.h"
#include "platform/audio/WavHeader.h"
#include "platform/linux/audio/PulseAudioOutputProbe.h"
#include "platform/linux/audio/PulseAudioRecorder.h"
#include "platform/linux/audio/PulseSoundPlayer.h"
#include "support/PulseAudioTestServer.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

using namespace std::chrono_literals;

double rms(const qint16* samples, qsizetype count)
{
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / count) : 0;
}

double decibels(double ratio)
{
    return 20 * std::log10(ratio);
}

// What the monitor heard: the 10 ms windows louder than -50 dBFS and their level.
struct Heard {
    int loudWindows = 0;
    double loudRms = 0;
    int lastLoudWindow = -1;
    int windows = 0;
};

Heard listen(const QByteArray& pcm16k)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm16k.constData());
    const qsizetype count = pcm16k.size() / 2;
    const qsizetype window = 160;
    Heard heard;
    double sum = 0;
    for (qsizetype at = 0; at + window <= count; at += window, ++heard.windows) {
        const double level = rms(samples + at, window);
        if (decibels(level / 32768) > -50) {
            ++heard.loudWindows;
            heard.lastLoudWindow = heard.windows;
            sum += level * level;
        }
    }
    heard.loudRms = heard.loudWindows ? std::sqrt(sum / heard.loudWindows) : 0;
    return heard;
}

// The "Corked:" states of the server's playback streams, in its list order.
QStringList playbackCorkStates()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForStarted(5000) || !pactl.waitForFinished(10000)) {
        pactl.kill();
        pactl.waitForFinished(2000);
        return {QStringLiteral("pactl failed")};
    }
    QStringList states;
    for (const QByteArray& line : pactl.readAllStandardOutput().split('\n')) {
        if (line.trimmed().startsWith("Corked:"))
            states.append(QString::fromUtf8(line.trimmed().mid(7).trimmed()));
    }
    return states;
}

// Generous: the suite runs beside builds on a loaded machine; every wait ends on an event.
constexpr auto deadline = 30s;

// The null sink's monitor, recorded. Waits are measured on the recording's own clock,
// not the wall clock, so a busy machine cannot cut a lead or a tail short.
class MonitorRecording {
public:
    explicit MonitorRecording(const QString& path)
        : m_path(path)
        , m_recorder(PulseAudioRecorderFactory().makeRecorder(path, AudioRecordingFormat {}))
    {
    }

    // Starts and waits for a short lead of audio.
    bool start() { return m_recorder->record(120) && waitForMore(0.15); }

    // Waits until `seconds` more of audio have been recorded; false at the deadline.
    bool waitForMore(double seconds)
    {
        const double until = m_recorder->currentTime() + seconds;
        const auto deadlineAt = std::chrono::steady_clock::now() + deadline;
        while (m_recorder->currentTime() < until) {
            if (std::chrono::steady_clock::now() >= deadlineAt || !m_recorder->isRecording())
                return false;
            QThread::msleep(5);
        }
        return true;
    }

    // Waits until the monitor carries sound; false at the deadline.
    bool waitForSound()
    {
        const auto deadlineAt = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            m_recorder->updateMeters();
            if (m_recorder->peakPower(0) > -50)
                return true;
            if (std::chrono::steady_clock::now() >= deadlineAt || !m_recorder->isRecording())
                return false;
            QThread::msleep(5);
        }
    }

    // Ends the recording with a tail and gives its samples; none when a wait failed.
    QByteArray finish()
    {
        const bool tail = waitForMore(0.6);
        m_recorder->stop();
        return tail ? TempDataRoot::readFile(m_path).mid(WavHeader::size) : QByteArray();
    }

private:
    QString m_path;
    std::shared_ptr<AudioRecorder> m_recorder;
};

QByteArray record(const QString& path, const std::function<void()>& during)
{
    MonitorRecording monitor(path);
    if (!monitor.start())
        return {};
    during();
    return monitor.finish();
}

// A steady tone at half of full scale, long enough to pause in its middle.
QString writeTone(const QString& path, double seconds)
{
    const AudioRecordingFormat format;
    QByteArray samples(qsizetype(seconds * format.sampleRate) * 2, Qt::Uninitialized);
    auto* values = reinterpret_cast<qint16*>(samples.data());
    for (qsizetype i = 0; i < samples.size() / 2; ++i)
        values[i] = qint16(16384 * std::sin(2 * M_PI * 440 * double(i) / format.sampleRate));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(WavHeader::build(format, quint32(samples.size())) + samples);
    return path;
}

class CuePlayerPulse : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = PulseAudioTestServer::missingTool();
        if (!missing.isEmpty())
            FAIL() << missing.toStdString() << " is missing (scripts/debian-packages.txt installs it)";
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
        ASSERT_FALSE(soundPath.isEmpty());
    }

    // Plays the sound and waits for its end.
    bool playToTheEnd(SoundPlayer& player)
    {
        auto finished = std::make_shared<std::atomic<int>>(0);
        player.setFinishedHandler([finished](bool success) { *finished = success ? 1 : 2; });
        if (!player.play())
            return false;
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (*finished == 0 && std::chrono::steady_clock::now() < until)
            QThread::msleep(5);
        return *finished == 1;
    }

    TempDataRoot root;
    PulseAudioTestServer server {root.path()};
    QString soundPath = ApplicationBundle::main().resourcePath(QStringLiteral("Sounds/VoiceStart.wav"));
};

TEST_F(CuePlayerPulse, PlaysTheCueAtItsVolumeThenSilence)
{
    const std::optional<WavPcm> file = WavPcm::read(soundPath);
    ASSERT_TRUE(file);
    const double fileRms = rms(reinterpret_cast<const qint16*>(file->samples.constData()), file->samples.size() / 2);
    EXPECT_TRUE(PulseAudioOutputProbe().findDefaultOutput());

    auto player = PulseSoundPlayerFactory().makePlayer(soundPath);
    ASSERT_TRUE(player);
    player->setVolume(0.3f);
    ASSERT_TRUE(player->prepareToPlay());
    EXPECT_NEAR(player->duration(), file->duration(), 1e-9);
    bool ended = false;
    const QByteArray heardPcm = record(root.filePath(QStringLiteral("cue.wav")), [&] { ended = playToTheEnd(*player); });
    EXPECT_TRUE(ended);
    EXPECT_FALSE(player->isPlaying());
    // Ended, its stream asks the server for nothing more.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (playbackCorkStates() != QStringList {QStringLiteral("yes")} && std::chrono::steady_clock::now() < until)
        QThread::msleep(20);
    EXPECT_EQ(playbackCorkStates(), QStringList {QStringLiteral("yes")});
    const Heard heard = listen(heardPcm);
    const int fileWindows = int(file->duration() * 100);
    EXPECT_NEAR(heard.loudWindows, fileWindows, 4) << "sound for " << heard.loudWindows * 10 << " ms";
    EXPECT_NEAR(decibels(heard.loudRms / (fileRms * 0.3)), 0.0, 3.0);
    // Silence after the cue.
    EXPECT_LT(heard.lastLoudWindow, heard.windows - 20);

    // Played again from its start, the same.
    player->setCurrentTime(0);
    const Heard again = listen(record(root.filePath(QStringLiteral("again.wav")), [&] { playToTheEnd(*player); }));
    EXPECT_NEAR(again.loudWindows, fileWindows, 4);
}

// Paused as soon as it is heard, the tone goes silent, and played again it goes on from where
// it stopped: the whole tone is heard once, in two parts.
TEST_F(CuePlayerPulse, PauseSilencesItAndPlayGoesOn)
{
    const double toneSeconds = 3;
    auto player = PulseSoundPlayerFactory().makePlayer(writeTone(root.filePath(QStringLiteral("tone.wav")), toneSeconds));
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->prepareToPlay());
    auto finished = std::make_shared<std::atomic<int>>(0);
    player->setFinishedHandler([finished](bool success) { *finished = success ? 1 : 2; });

    MonitorRecording monitor(root.filePath(QStringLiteral("paused.wav")));
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(monitor.waitForSound());
    player->pause();
    EXPECT_FALSE(player->isPlaying());
    // Twice the silence asked for below: what the server had rendered before the pause may still come.
    ASSERT_TRUE(monitor.waitForMore(2));
    EXPECT_EQ(*finished, 0);
    ASSERT_TRUE(player->play());
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (*finished == 0 && std::chrono::steady_clock::now() < until)
        QThread::msleep(5);
    EXPECT_EQ(*finished, 1);
    const QByteArray pcm = monitor.finish();
    ASSERT_FALSE(pcm.isEmpty());

    const Heard heard = listen(pcm);
    EXPECT_NEAR(heard.loudWindows, int(toneSeconds * 100), 5) << "neither cut nor repeated";
    // The longest run of quiet windows between the two parts of the tone.
    int longestGap = 0;
    int gap = 0;
    bool started = false;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    for (int window = 0; window <= heard.lastLoudWindow; ++window) {
        const bool loud = decibels(rms(samples + window * 160, 160) / 32768) > -50;
        if (loud) {
            started = true;
            gap = 0;
        } else if (started) {
            longestGap = std::max(longestGap, ++gap);
        }
    }
    EXPECT_GE(longestGap, 100) << "no silence while paused";
}

TEST_F(CuePlayerPulse, AKilledServerCostsOnePlayAndTheNextCueSounds)
{
    auto player = PulseSoundPlayerFactory().makePlayer(soundPath);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->prepareToPlay());
    server.kill();
    // Returns at its deadline at the latest (a hang fails the test by its time-out).
    EXPECT_FALSE(player->play());
    EXPECT_FALSE(PulseAudioOutputProbe().findDefaultOutput());

    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    player->setCurrentTime(0);
    bool ended = false;
    const Heard heard = listen(record(root.filePath(QStringLiteral("restarted.wav")), [&] { ended = playToTheEnd(*player); }));
    EXPECT_TRUE(ended);
    EXPECT_GT(heard.loudWindows, 5);
}

TEST(CuePlayerPulseFiles, OnlySixteenBitPcmWavDecodes)
{
    TempDataRoot root;
    AudioRecordingFormat format;
    const QString good = root.filePath(QStringLiteral("good.wav"));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(WavHeader::build(format, 3200) + QByteArray(3200, '\1'));
    file.close();
    const std::optional<WavPcm> pcm = WavPcm::read(good);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->sampleRate, 16000);
    EXPECT_NEAR(pcm->duration(), 0.1, 1e-9);

    const QString text = root.filePath(QStringLiteral("text.wav"));
    QFile other(text);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("not a sound");
    other.close();
    EXPECT_FALSE(WavPcm::read(text));
    EXPECT_FALSE(PulseSoundPlayerFactory().makePlayer(text));
    EXPECT_FALSE(PulseSoundPlayerFactory().makePlayer(root.filePath(QStringLiteral("absent.wav"))));
}

} // namespace
