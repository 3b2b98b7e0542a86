/*
 * Finds the PCM samples in RIFF bytes and converts them to 24 kHz, next to small timing and text
 * helpers. wavDataOffset gives up when the next chunk header is not there yet, while pcmPayload
 * falls back to its whole input. Both walks start at byte 12 and move on only if 8 more bytes can
 * be read there.
 */
#include "speech/capture/AudioPayload.h"

#include "configuration/ConfigurationText.h"
#include "platform/Clock.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace SpeechTranscriptionService {

namespace {

quint32 readUInt32LE(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

bool isRiff(const QByteArray& bytes)
{
    return bytes.startsWith("RIFF");
}

} // namespace

std::optional<qsizetype> wavDataOffset(const QByteArray& head)
{
    // 20 bytes are the 12-byte RIFF header and one 8-byte chunk header, which the first pass reads
    // without a further check.
    if (head.size() < 12 || !isRiff(head) || head.size() < 20)
        return std::nullopt;
    qsizetype position = 12;
    for (;;) {
        if (QByteArrayView(head).sliced(position, 4) == "data")
            return position + 8;
        const quint32 size = readUInt32LE(head, position + 4);
        // Odd chunks have a padding byte. A 16-byte "fmt " chunk at 12 leads to 36, and if "data"
        // stands there the samples start at 44.
        const qsizetype next = position + 8 + qsizetype(size) + (size % 2);
        if (next + 8 > head.size())
            return std::nullopt;
        position = next;
    }
}

QByteArray pcmPayload(const QByteArray& wav)
{
    if (wav.size() <= 12 || !isRiff(wav) || wav.size() < 20)
        return wav;
    qsizetype position = 12;
    for (;;) {
        const quint32 size = readUInt32LE(wav, position + 4);
        const qsizetype bodyStart = position + 8;
        const qsizetype bodyEnd = std::min<qsizetype>(bodyStart + qsizetype(size), wav.size());
        if (QByteArrayView(wav).sliced(position, 4) == "data")
            return wav.mid(bodyStart, bodyEnd - bodyStart);
        const qsizetype next = bodyEnd + (size % 2);
        if (next + 8 > wav.size())
            return wav;
        position = next;
    }
}

QByteArray resamplePCM16MonoTo24k(const QByteArray& pcm16k)
{
    if (pcm16k.size() < 4)
        return pcm16k;
    const qsizetype n = pcm16k.size() / 2;
    const auto sample = [&](qsizetype index) {
        return double(qFromLittleEndian<qint16>(pcm16k.constData() + index * 2));
    };
    // Three samples come out for every two that go in, rounded down: 4 give 6, and 5 give 7.
    const auto m = qsizetype(std::floor(double(n) * 24000.0 / 16000.0));
    QByteArray output(m * 2, Qt::Uninitialized);
    char* out = output.data();
    for (qsizetype i = 0; i < m; ++i) {
        // The output sample's place in the input. For i = 4 it is 2.667, so v lies two thirds of
        // the way from sample 2 to sample 3: 300 and 600 give 500.
        const double p = double(i) * 0.6666666666666666;
        const auto j = qsizetype(std::floor(p));
        // The last input sample has no right neighbour and is paired with itself, which repeats
        // its value.
        const qsizetype k = std::min(j + 1, n - 1);
        const double v = sample(j) + (sample(k) - sample(j)) * (p - double(j));
        const double rounded = std::clamp(std::round(v), -32768.0, 32767.0);
        qToLittleEndian<qint16>(qint16(rounded), out + i * 2);
    }
    return output;
}

qint64 elapsedMs(double sinceSeconds, double nowSeconds)
{
    const double ms = (nowSeconds - sinceSeconds) * 1000.0;
    return ms <= 0 ? 0 : qint64(std::llround(ms));
}

qint64 elapsedMs(const Clock& clock, double sinceUptime)
{
    return elapsedMs(sinceUptime, clock.uptime());
}

std::optional<QString> trimmedTranscript(const QString& text)
{
    return ConfigurationText::nonEmptyTrimmed(text);
}

} // namespace SpeechTranscriptionService
