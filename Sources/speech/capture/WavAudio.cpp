#include "speech/capture/WavAudio.h"

#include <QFile>
#include <QtEndian>

namespace {

constexpr quint16 formatPCM = 1;
constexpr quint16 formatFloat = 3;
constexpr quint16 formatExtensible = 0xFFFE;
constexpr int maximumChannels = 64;

bool supportedSampleBits(int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
}

} // namespace

WavAudio WavAudio::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw WavReadError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    return parse(file.readAll());
}

WavAudio WavAudio::parse(const QByteArray& bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        throw WavReadError(QStringLiteral("not a WAV file"));
    WavAudio audio;
    bool haveFormat = false;
    // Bytes per frame, from the same format chunk as the sample kind.
    qint64 frameBytes = 0;
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + offset + 4);
        const qsizetype body = offset + 8;
        if (id == "fmt ") {
            if (length < 16 || body + 16 > bytes.size())
                throw WavReadError(QStringLiteral("incomplete format chunk"));
            quint16 format = qFromLittleEndian<quint16>(bytes.constData() + body);
            audio.channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            audio.sampleRate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
            const int bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
            if (audio.channels < 1 || audio.channels > maximumChannels)
                throw WavReadError(QStringLiteral("unsupported channel count %1").arg(audio.channels));
            if (!supportedSampleBits(bits))
                throw WavReadError(QStringLiteral("unsupported sample size %1").arg(bits));
            if (format == formatExtensible && length >= 40 && body + 26 <= bytes.size())
                format = qFromLittleEndian<quint16>(bytes.constData() + body + 24); // sub-format
            frameBytes = qint64(audio.channels) * (bits / 8);
            audio.kind = SampleKind::other;
            if (format == formatPCM && bits == 16)
                audio.kind = SampleKind::int16;
            else if (format == formatPCM && bits == 32)
                audio.kind = SampleKind::int32;
            else if (format == formatFloat && bits == 32)
                audio.kind = SampleKind::float32;
            else if (format == formatFloat && bits == 64)
                audio.kind = SampleKind::float64;
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                throw WavReadError(QStringLiteral("data before format"));
            qsizetype available = bytes.size() - body;
            if (length != 0 && qsizetype(length) <= available)
                available = qsizetype(length);
            audio.frames = available / frameBytes;
            audio.data = bytes.mid(body, audio.frames * frameBytes);
            return audio;
        }
        offset = body + qsizetype(length) + (length & 1);
    }
    if (!haveFormat)
        throw WavReadError(QStringLiteral("no format chunk"));
    return audio; // no data chunk: no frames
}
