/*
 * Builds test signals as sample values and encodes them as little-endian PCM or float data, with a
 * 44-byte WAV header where a file is wanted. The signal builders go through signal() or fill
 * windows directly, and their output is passed to one of the encoders and then to write(). The
 * functions share no state. The sample data is built before the header because the header states
 * its size.
 */
#include "GeneratedAudio.h"

#include "platform/PrivateFiles.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace {

// The conversion writes the bytes in little-endian order on a host of either byte order, as WAV
// requires.
void put32(QByteArray& bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

void put16(QByteArray& bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

// Expects the size of the finished sample data. The format is 1 for integer PCM and 3 for IEEE
// float.
QByteArray header(int format, int channels, int sampleRate, int bits, quint32 dataBytes)
{
    QByteArray bytes("RIFF");
    // The RIFF size leaves out the eight bytes up to and including itself: 44 - 8 = 36, plus the
    // data.
    put32(bytes, 36 + dataBytes);
    bytes.append("WAVEfmt ");
    put32(bytes, 16);
    put16(bytes, quint16(format));
    put16(bytes, quint16(channels));
    put32(bytes, quint32(sampleRate));
    // Bytes per second: 16000 * 1 * 16 / 8 = 32000 for 16-bit mono.
    put32(bytes, quint32(sampleRate * channels * bits / 8));
    put16(bytes, quint16(channels * bits / 8));
    put16(bytes, quint16(bits));
    bytes.append("data");
    put32(bytes, dataBytes);
    return bytes;
}

// Clamping comes before the conversion, since a larger value would not fit in 16 bits. The scale
// is symmetric: 1.0 gives 32767 and -1.0 gives -32767, so -32768 does not occur.
qint16 toInt16(double value)
{
    return qint16(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
}

} // namespace

QByteArray GeneratedAudio::pcm16(const std::vector<double>& samples)
{
    QByteArray pcm;
    pcm.reserve(qsizetype(samples.size() * 2));
    for (double value : samples)
        put16(pcm, quint16(toInt16(value)));
    return pcm;
}

// Writes the channels interleaved, frame by frame. The channel count is taken from the first
// frame, so the other frames need the same length. Without frames the header says one channel,
// because zero would make its rates zero.
QByteArray GeneratedAudio::pcm16Wav(const std::vector<std::vector<double>>& frames, int sampleRate)
{
    const int channels = frames.empty() ? 1 : int(frames.front().size());
    QByteArray data;
    for (const auto& frame : frames) {
        for (double value : frame)
            put16(data, quint16(toInt16(value)));
    }
    return header(1, channels, sampleRate, 16, quint32(data.size())) + data;
}

QByteArray GeneratedAudio::monoWav(const std::vector<double>& samples, int sampleRate)
{
    const QByteArray data = pcm16(samples);
    return header(1, 1, sampleRate, 16, quint32(data.size())) + data;
}

// A width of 64 stores doubles, and another value stores 32-bit floats while the header repeats
// the number passed in, so callers pass 32 or 64. Values are not clamped here.
QByteArray GeneratedAudio::floatWav(const std::vector<double>& samples, int bits, int sampleRate)
{
    QByteArray data;
    for (double value : samples) {
        if (bits == 64) {
            char raw[8];
            qToLittleEndian(value, raw);
            data.append(raw, 8);
        } else {
            char raw[4];
            qToLittleEndian(float(value), raw);
            data.append(raw, 4);
        }
    }
    return header(3, 1, sampleRate, bits, quint32(data.size())) + data;
}

std::vector<double> GeneratedAudio::windows(const std::vector<double>& levels)
{
    std::vector<double> samples;
    for (double level : levels) {
        // 320 samples at 16 kHz are 20 ms. The alternating sign keeps the mean at zero while the
        // RMS equals the size of the level.
        for (int i = 0; i < 320; ++i)
            samples.push_back(i % 2 ? level : -level);
    }
    return samples;
}

std::vector<double> GeneratedAudio::signal(double seconds, const std::function<double(int)>& sample, int sampleRate)
{
    // The count is cut off to whole samples, and seconds must not be negative.
    std::vector<double> samples(size_t(seconds * sampleRate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = sample(int(i));
    return samples;
}

std::vector<double> GeneratedAudio::syllables(double seconds)
{
    return signal(seconds, [](int i) {
        // The divisor has to match the default sample rate of signal(), which this call relies on.
        const double t = i / 16000.0;
        // Cutting off the negative half of the sine leaves about 167 ms of sound and 167 ms of
        // silence in each third of a second.
        const double envelope = std::max(0.0, std::sin(2 * std::numbers::pi * 3.0 * t)); // three syllables a second
        return 0.3 * envelope * std::sin(2 * std::numbers::pi * 180.0 * t);
    });
}

std::vector<double> GeneratedAudio::flatNoise(double seconds, double level)
{
    // The fixed seed makes repeated calls return the same samples.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // A uniform variable in -1...1 has an RMS of 1/sqrt(3).
    const double scale = level * std::sqrt(3.0);
    return signal(seconds, [&](int) { return scale * uniform(random); });
}

bool GeneratedAudio::write(const QString& path, const QByteArray& bytes)
{
    return PrivateFiles::writeAtomically(path, bytes);
}
