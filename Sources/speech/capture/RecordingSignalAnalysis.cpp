/*
 * Turns the samples of a WAV file into level and speech-activity figures. analyze picks a decoder
 * for the sample kind and passes it to measure, which takes average and peak from the samples,
 * mixes them to mono and cuts the mix into windows of 20 ms. The RMS values of those windows feed
 * all the other figures. One file entry point lets errors through, the other logs them and returns
 * none.
 */
#include "speech/capture/RecordingSignalAnalysis.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/capture/WavAudio.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

qint64 roundHalfAway(double value)
{
    return qint64(std::llround(value));
}

// Reads sample i of the data as a value in -1...1.
template <typename Read>
RecordingSignalAnalysis measure(const WavAudio& audio, Read read)
{
    RecordingSignalAnalysis result;
    const qint64 frames = audio.frames;
    const int channels = audio.channels;
    result.frameCount = frames;
    std::vector<double> mono;
    mono.reserve(size_t(frames));
    double absoluteSum = 0;
    double peak = 0;
    for (qint64 frame = 0; frame < frames; ++frame) {
        double frameSum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            const double s = read(frame * channels + channel);
            // Average and peak use each channel's samples, but the windows below see only the mono
            // mean. Two channels in opposite phase therefore have a level here and yet silent
            // windows.
            absoluteSum += std::abs(s);
            peak = std::max(peak, std::abs(s));
            frameSum += s;
        }
        mono.push_back(frameSum / channels);
    }
    // The lower bound of 1 avoids a division by zero when bounding has left no frames.
    result.averageAmplitude = absoluteSum / double(std::max<qint64>(1, frames * channels));
    result.peakAmplitude = peak;

    const double rate = audio.sampleRate;
    // Without a sample rate there is no window length; the levels are returned and the window
    // figures stay 0.
    if (rate <= 0)
        return result;
    // 320 frames at 16 kHz. At least 1, since with 0 the loop below would never advance.
    const qint64 window = std::max<qint64>(1, qint64(rate * 0.02));
    std::vector<double> rms;
    qint64 speechWindows = 0;
    qint64 run = 0;
    for (qint64 start = 0; start < frames; start += window) {
        const qint64 end = std::min(frames, start + window);
        double squares = 0;
        for (qint64 i = start; i < end; ++i)
            squares += mono[size_t(i)] * mono[size_t(i)];
        // The last window may be shorter and is divided by its own length: 800 frames at 16 kHz
        // make windows of 320, 320 and 160.
        const double value = std::sqrt(squares / double(end - start));
        rms.push_back(value);
        if (value >= RecordingSignalAnalysis::speechWindowRMS) {
            // Only the first loud window sets this, to its start: the third window at 16 kHz
            // begins at frame 640, which is 40 ms.
            if (!result.leadingSpeechMs)
                result.leadingSpeechMs = roundHalfAway(double(start) / rate * 1000.0);
            ++speechWindows;
            ++run;
            // Counted in windows, so 3 stands for about 60 ms of unbroken speech level.
            result.longestSpeechRun = std::max(result.longestSpeechRun, run);
        } else {
            run = 0;
        }
    }
    const double count = double(rms.size());
    result.speechWindowRatio = rms.empty() ? 0 : double(speechWindows) / count;
    double mean = 0;
    for (double value : rms)
        mean += value;
    mean = rms.empty() ? 0 : mean / count;
    // The standard deviation relative to the mean, so it does not depend on loudness: windows of
    // 0.01 and 0.03 have mean 0.02 and deviation 0.01, which gives 0.5. In full silence it stays
    // 0.
    if (mean > 0) {
        double variance = 0;
        for (double value : rms)
            variance += (value - mean) * (value - mean);
        result.energyCoefficientOfVariation = std::sqrt(variance / count) / mean;
    }
    // Sorted as a copy, because the comparison of neighbouring windows below needs rms in time
    // order.
    std::vector<double> sorted = rms;
    std::sort(sorted.begin(), sorted.end());
    const double p10 = RecordingSignalAnalysis::percentile(0.1, sorted);
    const double p50 = RecordingSignalAnalysis::percentile(0.5, sorted);
    const double p90 = RecordingSignalAnalysis::percentile(0.9, sorted);
    // The distance from quiet to loud windows, relative to the median: 0.01, 0.02 and 0.05 give 2.
    // A median of 0 gives 0 instead of a division by zero.
    result.energySpread = p50 > 0 ? (p90 - p10) / p50 : 0;
    // A step between neighbours counts when it exceeds 18 % of the mean, 0.009 for a mean of 0.05.
    // In very quiet recordings the floor of 0.002 applies.
    const double threshold = std::max(0.002, 0.18 * mean);
    if (rms.size() > 1) {
        qint64 dynamic = 0;
        for (size_t i = 1; i < rms.size(); ++i) {
            if (std::abs(rms[i] - rms[i - 1]) > threshold)
                ++dynamic;
        }
        result.dynamicWindowRatio = double(dynamic) / double(rms.size() - 1);
    }
    return result;
}

} // namespace

double RecordingSignalAnalysis::percentile(double p, const std::vector<double>& sorted)
{
    if (sorted.empty())
        return 0;
    const double clamped = std::clamp(p, 0.0, 1.0);
    // The rank is rounded: for 5 values and p = 0.9, 4 * 0.9 = 3.6 gives index 4, the largest.
    const size_t index = size_t(std::llround(double(sorted.size() - 1) * clamped));
    return sorted[std::min(index, sorted.size() - 1)];
}

RecordingSignalAnalysis RecordingSignalAnalysis::analyze(const WavAudio& audio)
{
    // Returning here also keeps a channel count of 0 out of the division below, and an empty
    // recording does not throw for its sample kind.
    if (audio.frames <= 0 || audio.channels <= 0) {
        RecordingSignalAnalysis empty;
        empty.frameCount = audio.frames;
        return empty;
    }
    // Never trust the frame count over the bytes that are really there.
    const auto within = [&audio](int sampleBytes) {
        WavAudio bounded = audio;
        // A mono 16-bit file that claims 1000 frames but holds 1500 bytes is measured as 750.
        bounded.frames = std::min(audio.frames, qint64(audio.data.size()) / (qint64(audio.channels) * sampleBytes));
        return bounded;
    };
    const char* data = audio.data.constData();
    switch (audio.kind) {
    case WavAudio::SampleKind::int16:
        // Dividing by 32767 makes the highest positive sample exactly 1; the lowest, -32768, comes
        // out slightly below -1.
        return measure(within(2), [data](qint64 i) { return qFromLittleEndian<qint16>(data + 2 * i) / 32767.0; });
    case WavAudio::SampleKind::int32:
        return measure(within(4), [data](qint64 i) { return qFromLittleEndian<qint32>(data + 4 * i) / 2147483647.0; });
    case WavAudio::SampleKind::float32:
        return measure(within(4), [data](qint64 i) { return double(qFromLittleEndian<float>(data + 4 * i)); });
    // The WAV reader recognises 64-bit float, but it is not measured here and throws like the
    // unknown kinds.
    case WavAudio::SampleKind::float64:
    case WavAudio::SampleKind::other:
        break;
    }
    throw SpeechInputError::recordingFailed(QStringLiteral(L10N_MARK("录音分析失败：不支持的音频格式。")));
}

RecordingSignalAnalysis RecordingSignalAnalysis::analyzeRecordingSignal(const QString& path)
{
    return analyze(WavAudio::read(path));
}

std::optional<RecordingSignalAnalysis> RecordingSignalAnalysis::analyzeRecordingSignalIfPossible(const QString& path)
{
    QString message;
    try {
        // A failed measurement is not fatal here: the caller gets none and has to decide without
        // signal figures.
        return analyzeRecordingSignal(path);
    } catch (const SpeechInputError& error) {
        message = error.errorDescription();
    } catch (const WavReadError& error) {
        message = error.message();
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    }
    ORVANE_LOG(QStringLiteral("speechInput signalAnalysis failed file=%1 message=%2")
                   .arg(QFileInfo(path).fileName(), message));
    return std::nullopt;
}
