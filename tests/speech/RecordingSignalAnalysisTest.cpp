/*
 * Checks how a WAV recording is parsed and reduced to the measures that describe its loudness,
 * speech windows and changes in energy. Most tests synthesise a file in memory, pass it through
 * WavAudio::parse and RecordingSignalAnalysis::analyze, and compare the measures with values
 * worked out by hand. The later tests build headers chunk by chunk, to check that sizes which
 * contradict the data are refused or limited to the bytes present.
 */
#include "GeneratedAudio.h"

#include "speech/capture/RecordingSignalAnalysis.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/capture/WavAudio.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <optional>

namespace {

RecordingSignalAnalysis analyzeBytes(const QByteArray& wav)
{
    return RecordingSignalAnalysis::analyze(WavAudio::parse(wav));
}

// Takes one level per 20 ms window, so a test can state the loudness of a recording window by
// window.
RecordingSignalAnalysis analyzeWindows(const std::vector<double>& levels)
{
    return analyzeBytes(GeneratedAudio::monoWav(GeneratedAudio::windows(levels)));
}

} // namespace

TEST(RecordingSignalAnalysis, EmptyRecordingIsAllZeroWithoutError)
{
    const auto analysis = analyzeBytes(GeneratedAudio::monoWav({}));
    EXPECT_EQ(analysis.frameCount, 0);
    EXPECT_EQ(analysis.averageAmplitude, 0);
    EXPECT_EQ(analysis.speechWindowRatio, 0);
    // The start of speech is none here, not 0, because 0 means that speech begins in the first
    // window.
    EXPECT_FALSE(analysis.leadingSpeechMs);
}

TEST(RecordingSignalAnalysis, WindowsAreTwentyMillisecondsWithAShortLastOne)
{
    // Only the first window is loud, so the ratio tells the number of windows.
    std::vector<double> oneSecond(16000, 0.0);
    // At 16000 Hz, 320 frames are 20 ms. The alternating sign gives the window an RMS of 0.5 with
    // a mean of zero.
    for (int i = 0; i < 320; ++i)
        oneSecond[size_t(i)] = i % 2 ? 0.5 : -0.5;
    EXPECT_DOUBLE_EQ(analyzeBytes(GeneratedAudio::monoWav(oneSecond)).speechWindowRatio, 1.0 / 50);
    // 16100 frames make 50 full windows and one of 100 frames, and the short one still counts, so
    // the ratio drops from 1/50 to 1/51.
    oneSecond.resize(16100, 0.0);
    const auto longer = analyzeBytes(GeneratedAudio::monoWav(oneSecond));
    EXPECT_DOUBLE_EQ(longer.speechWindowRatio, 1.0 / 51);
    EXPECT_EQ(longer.frameCount, 16100);
    EXPECT_EQ(longer.leadingSpeechMs, 0);
}

TEST(RecordingSignalAnalysis, RunsRatioAndLeadingSpeech)
{
    const double loud = 0.05;
    const auto analysis = analyzeWindows({0, 0, 0, loud, loud, 0, loud, loud, loud});
    EXPECT_EQ(analysis.leadingSpeechMs, 60); // window 3 starts at frame 960
    // The loud windows are 3 and 4, then 6, 7 and 8: the longest run is 3 and the ratio is 5 of 9.
    EXPECT_EQ(analysis.longestSpeechRun, 3);
    EXPECT_DOUBLE_EQ(analysis.speechWindowRatio, 5.0 / 9);
    EXPECT_NEAR(analysis.peakAmplitude, loud, 1e-4);

    // A level of 0.011 is sound but lies below the speech threshold, so it gives neither a start
    // nor a run.
    const auto quiet = analyzeWindows({0.011, 0.011});
    EXPECT_FALSE(quiet.leadingSpeechMs);
    EXPECT_EQ(quiet.longestSpeechRun, 0);
}

TEST(RecordingSignalAnalysis, SteadyEnergyHasNoVariation)
{
    const auto analysis = analyzeWindows({0.2, 0.2, 0.2, 0.2, 0.2});
    EXPECT_NEAR(analysis.energyCoefficientOfVariation, 0, 1e-9);
    EXPECT_NEAR(analysis.energySpread, 0, 1e-9);
    EXPECT_EQ(analysis.dynamicWindowRatio, 0);
    EXPECT_EQ(analysis.speechWindowRatio, 1);
}

TEST(RecordingSignalAnalysis, EnergyMeasuresOfAChangingSignal)
{
    // RMS values 0.1, 0.3, 0.1, 0.3: mean 0.2, deviation 0.1.
    const auto analysis = analyzeWindows({0.1, 0.3, 0.1, 0.3});
    EXPECT_NEAR(analysis.energyCoefficientOfVariation, 0.5, 1e-3);
    // Sorted 0.1, 0.1, 0.3, 0.3: p10 index 0, p50 index 2 (1.5 rounds up), p90 index 3.
    EXPECT_NEAR(analysis.energySpread, (0.3 - 0.1) / 0.3, 1e-3);
    // The three steps between windows are 0.2 each, far above the threshold of 18% of the mean,
    // 0.036, so the ratio is 3 of 3.
    EXPECT_DOUBLE_EQ(analysis.dynamicWindowRatio, 1.0);
    // Steps of 0.005 stay below the 0.002-or-18%-of-mean threshold (0.018 here).
    EXPECT_EQ(analyzeWindows({0.1, 0.105, 0.1, 0.105}).dynamicWindowRatio, 0);
}

TEST(RecordingSignalAnalysis, StereoIsMixedDownButLevelsCountEveryChannel)
{
    std::vector<std::vector<double>> frames;
    for (int i = 0; i < 3200; ++i) {
        const double s = i % 2 ? 0.25 : -0.25;
        // The channels are opposite, so their mix is zero in every frame: the window measures see
        // silence, while average and peak, taken per channel sample, still read 0.25. The
        // variation must come out as 0 although the mean energy it is relative to is 0.
        frames.push_back({s, -s});
    }
    const auto analysis = analyzeBytes(GeneratedAudio::pcm16Wav(frames));
    EXPECT_EQ(analysis.frameCount, 3200);
    EXPECT_NEAR(analysis.averageAmplitude, 0.25, 1e-4);
    EXPECT_NEAR(analysis.peakAmplitude, 0.25, 1e-4);
    EXPECT_EQ(analysis.speechWindowRatio, 0);
    EXPECT_FALSE(analysis.leadingSpeechMs);
    EXPECT_EQ(analysis.energyCoefficientOfVariation, 0);
}

TEST(RecordingSignalAnalysis, FullScaleNegativeSampleExceedsOne)
{
    QByteArray wav = GeneratedAudio::monoWav({0.0, 0.0});
    // Overwrites the last 16-bit sample, low byte first. Samples are scaled by 32767, so -32768
    // reads slightly above one, and code using the peak can't assume a limit of 1.0.
    wav[wav.size() - 2] = char(0x00);
    wav[wav.size() - 1] = char(0x80); // -32768
    EXPECT_NEAR(analyzeBytes(wav).peakAmplitude, 32768.0 / 32767.0, 1e-9);
}

TEST(RecordingSignalAnalysis, FloatSamplesAreReadAndDoublesRefused)
{
    const auto analysis = analyzeBytes(GeneratedAudio::floatWav(GeneratedAudio::windows({0.5}), 32));
    EXPECT_NEAR(analysis.peakAmplitude, 0.5, 1e-6);

    TempDataRoot root;
    const QString path = root.filePath(QStringLiteral("double.wav"));
    ASSERT_TRUE(GeneratedAudio::write(path, GeneratedAudio::floatWav({0.1, 0.2}, 64)));
    try {
        RecordingSignalAnalysis::analyzeRecordingSignal(path);
        FAIL() << "64-bit samples should be refused";
    } catch (const SpeechInputError& error) {
        EXPECT_EQ(error.kind(), SpeechInputError::Kind::recordingFailed);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("录音分析失败：不支持的音频格式。"));
    }
    // The variant without exceptions gives none both for a format that analysis refuses and for a
    // file that doesn't exist.
    EXPECT_FALSE(RecordingSignalAnalysis::analyzeRecordingSignalIfPossible(path));
    EXPECT_FALSE(RecordingSignalAnalysis::analyzeRecordingSignalIfPossible(root.filePath(QStringLiteral("none.wav"))));
}

TEST(RecordingSignalAnalysis, PercentileIsNearestRank)
{
    // The values equal their own indexes, so the result shows which index was picked: p * (count -
    // 1), rounded. For 10 values, p50 is 4.5 and gives 5, and p90 is 8.1 and gives 8.
    const struct {
        int count;
        int p10, p50, p90;
    } cases[] = {{5, 0, 2, 4}, {10, 1, 5, 8}, {50, 5, 25, 44}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<double> values;
        for (int i = 0; i < c.count; ++i)
            values.push_back(i);
        EXPECT_EQ(RecordingSignalAnalysis::percentile(0.1, values), c.p10);
        EXPECT_EQ(RecordingSignalAnalysis::percentile(0.5, values), c.p50);
        EXPECT_EQ(RecordingSignalAnalysis::percentile(0.9, values), c.p90);
    }
    EXPECT_EQ(RecordingSignalAnalysis::percentile(0.5, {}), 0);
    // A fraction above 1 is clamped to the last value, and an empty list gives 0 instead of
    // reading out of range.
    EXPECT_EQ(RecordingSignalAnalysis::percentile(7, {1, 2, 3}), 3);
}

TEST(WavAudio, ReadsTheSamplesOfAGrowingFile)
{
    const QByteArray wav = GeneratedAudio::monoWav({0.1, 0.2, 0.3});
    // A header whose sizes are still 0 reaches to the end of what was written.
    QByteArray growing = wav;
    // Bytes 40 to 43 hold the size of the data chunk when a 16-byte format chunk comes before it.
    growing.replace(40, 4, QByteArray(4, '\0'));
    EXPECT_EQ(WavAudio::parse(growing).frames, 3);
}

namespace {

QByteArray le16(quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    return QByteArray(b, 2);
}

QByteArray le32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray fmtChunk(quint16 format, quint16 channels, quint16 bits)
{
    // Computed in 64 bits because 65535 channels of 65535 bits would overflow an int. The header
    // fields below then keep just the low bits of the result.
    const quint64 frameBytes = quint64(channels) * bits / 8;
    const QByteArray body = le16(format) + le16(channels) + le32(16000) + le32(quint32(16000 * frameBytes))
        + le16(quint16(frameBytes)) + le16(bits);
    return "fmt " + le32(quint32(body.size())) + body;
}

// A declared size replaces the true one in the header alone, so a chunk can claim 4096 bytes while
// holding 7.
QByteArray dataChunk(const QByteArray& samples, std::optional<quint32> declared = std::nullopt)
{
    return "data" + le32(declared.value_or(quint32(samples.size()))) + samples;
}

QByteArray riff(const QByteArray& chunks)
{
    return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

} // namespace

// Crafted headers are refused or read within the bytes that are there (run under
// -fsanitize=address,undefined to see an overrun).
TEST(WavAudio, CraftedFormatChunksAreRefusedOrReadWithinBounds)
{
    const QByteArray tone(64, '\x40');
    // When two format chunks appear, the later one decides: 64 bytes are 16 frames as PCM32 and 32
    // frames as PCM16. In the truncated case 7 bytes hold one whole 4-byte stereo frame, and the
    // rest is dropped.
    const struct {
        const char* name;
        QByteArray wav;
        std::optional<qint64> frames;  // none: the file or its analysis is refused
    } cases[] = {
        {"PCM16 then PCM8 format", riff(fmtChunk(1, 1, 16) + fmtChunk(1, 1, 8) + dataChunk(tone)), std::nullopt},
        {"PCM16 then PCM32 format", riff(fmtChunk(1, 1, 16) + fmtChunk(1, 1, 32) + dataChunk(tone)), 16},
        {"PCM8 then PCM16 format", riff(fmtChunk(1, 1, 8) + fmtChunk(1, 1, 16) + dataChunk(tone)), 32},
        {"huge channel and bit counts", riff(fmtChunk(1, 65535, 65535) + dataChunk(tone)), std::nullopt},
        {"huge channel count", riff(fmtChunk(1, 65535, 16) + dataChunk(tone)), std::nullopt},
        {"no channels", riff(fmtChunk(1, 0, 16) + dataChunk(tone)), std::nullopt},
        {"odd bit count", riff(fmtChunk(1, 1, 12) + dataChunk(tone)), std::nullopt},
        {"truncated data", riff(fmtChunk(1, 2, 16) + dataChunk(tone.left(7), 4096)), 1},
        {"truncated format", riff(fmtChunk(1, 1, 16).left(14)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty if parsing or analysis throws, so both kinds of refusal compare equal to
        // none in the table.
        std::optional<qint64> frames;
        try {
            frames = RecordingSignalAnalysis::analyze(WavAudio::parse(c.wav)).frameCount;
        } catch (const WavReadError&) {
        } catch (const SpeechInputError&) {
        }
        EXPECT_EQ(frames, c.frames);
    }
}

// A frame count larger than the samples held is read only as far as the samples go.
TEST(RecordingSignalAnalysis, ReadsNoFurtherThanTheSamplesHeld)
{
    WavAudio audio = WavAudio::parse(GeneratedAudio::monoWav({0.5, 0.5}));
    // The count now claims about a million frames, while two samples are held.
    audio.frames = 1 << 20;
    EXPECT_NEAR(RecordingSignalAnalysis::analyze(audio).peakAmplitude, 0.5, 1e-3);
}
