/*
 * Checks the WAV header bytes, the level meter's decibel range and the simulated recorder that
 * stands in for a microphone. The simulated factory hands its scripted source, refusals and meter
 * readings to the recorders it makes, and recording time comes from a simulated clock, so no test
 * waits or needs a device. Files go to a temporary data root and are read back byte by byte.
 */
#include "platform/audio/AudioLevelMeter.h"
#include "platform/audio/WavHeader.h"
#include "platform/simulated/SimulatedAudioRecorder.h"
#include "platform/simulated/SimulatedClock.h"
#include "support/TempDataRoot.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// A square wave alternating between -amplitude and +amplitude, two little-endian bytes a sample,
// so 1600 samples give 3200 bytes.
QByteArray tone(int samples, qint16 amplitude)
{
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(i % 2 ? amplitude : qint16(-amplitude), pcm.data() + 2 * i);
    return pcm;
}

} // namespace

TEST(WavHeader, CanonicalFieldsOf16kMono)
{
    const QByteArray header = WavHeader::build(AudioRecordingFormat{}, 3200);
    ASSERT_EQ(header.size(), WavHeader::size);
    EXPECT_EQ(header.left(4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus the
    // audio.
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 4), 3200u + 36u);
    EXPECT_EQ(header.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint16>(header.constData() + 20), 1); // PCM
    EXPECT_EQ(qFromLittleEndian<quint16>(header.constData() + 22), 1); // mono
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 24), 16000u);
    // Bytes per second: 16000 samples of 2 bytes on one channel.
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(header.constData() + 34), 16);
    EXPECT_EQ(header.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 40), 3200u);
}

TEST(AudioLevelMeter, SilenceAndNoAudioReadTheFloor)
{
    AudioLevelMeter meter;
    meter.update();
    EXPECT_EQ(meter.averagePower(), -120.0f);
    const std::int16_t zeros[320] = {};
    meter.add(zeros, 320);
    meter.update();
    EXPECT_EQ(meter.averagePower(), -120.0f);
    EXPECT_EQ(meter.peakPower(), -120.0f);

    // Each update covers only the samples added since the last one: averaged with the 320 zeros,
    // these two would read about -22 dB instead of 0.
    const std::int16_t full[2] = {32767, -32768};
    meter.add(full, 2);
    meter.update();
    EXPECT_NEAR(meter.peakPower(), 0.0f, 0.01f);
    EXPECT_NEAR(meter.averagePower(), 0.0f, 0.01f);
}

TEST(SimulatedAudioRecorder, WritesTheScriptedSourceAndFollowsItsClock)
{
    TempDataRoot root;
    SimulatedClock clock;
    SimulatedAudioRecorderFactory factory(clock);
    factory.setSource(tone(1600, 8000));
    const QString path = root.filePath(QStringLiteral("a.wav"));
    auto recorder = factory.makeRecorder(path, AudioRecordingFormat{});
    ASSERT_TRUE(recorder->prepareToRecord());
    ASSERT_TRUE(recorder->record(180));
    EXPECT_TRUE(recorder->isRecording());
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_DOUBLE_EQ(recorder->currentTime(), 1.5);
    recorder->updateMeters();
    EXPECT_GT(recorder->averagePower(0), -30.0f);
    recorder->stop();
    EXPECT_FALSE(recorder->isRecording());

    const QByteArray file = TempDataRoot::readFile(path);
    // The size follows the source, not the clock: 3200 bytes are 0.1 s of audio, though 1.5 s
    // passed.
    ASSERT_EQ(file.size(), WavHeader::size + 3200);
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 40), 3200u);
    EXPECT_EQ(TempDataRoot::mode(path), 0600);
    EXPECT_TRUE(recorder->deleteRecording());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(SimulatedAudioRecorder, ScriptedRefusalsAndMeters)
{
    TempDataRoot root;
    SimulatedClock clock;
    SimulatedAudioRecorderFactory factory(clock);
    factory.failNextCreations(1, QStringLiteral("no device"));
    try {
        factory.makeRecorder(root.filePath(QStringLiteral("x.wav")), AudioRecordingFormat{});
        FAIL() << "creation should fail";
    } catch (const AudioRecorderError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("no device"));
    }
    // Each count is used up by one refused call, so the second prepareToRecord succeeds, and the
    // other recorder's record does too, even without preparing.
    factory.refuseNextPreparations(1);
    factory.refuseNextRecords(1);
    auto first = factory.makeRecorder(root.filePath(QStringLiteral("y.wav")), AudioRecordingFormat{});
    EXPECT_FALSE(first->prepareToRecord());
    EXPECT_TRUE(first->prepareToRecord());
    EXPECT_FALSE(first->record(180));
    auto second = factory.makeRecorder(root.filePath(QStringLiteral("z.wav")), AudioRecordingFormat{});
    EXPECT_TRUE(second->record(180));

    // One pair, average then peak, serves one updateMeters; the next update falls back to the
    // source.
    factory.scriptMeters({{-119.4f, -120.0f}});
    second->updateMeters();
    EXPECT_EQ(second->averagePower(0), -119.4f);
    second->updateMeters(); // no source: digital silence
    EXPECT_EQ(second->averagePower(0), -120.0f);
    EXPECT_EQ(second->peakPower(0), -120.0f);
    // The creation that threw counts too: x, y and z.
    EXPECT_EQ(factory.creations(), 3);
}
