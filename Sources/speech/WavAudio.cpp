/*
 * Loads a WAV file into memory and walks its chunks from byte 12. The "fmt " chunk sets rate,
 * channels and sample kind, and the first "data" chunk after it ends the walk with the samples cut
 * to whole frames. Other chunks are skipped by their length.
 */
#include "speech/WavAudio.h"

#include <QFile>
#include <QtEndian>

namespace {

constexpr quint16 formatPCM = 1;
constexpr quint16 formatFloat = 3;
constexpr quint16 formatExtensible = 0xFFFE;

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
    int bits = 0;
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
            bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
            // An extensible header carries the real format in the first two bytes of its
            // sub-format GUID, 24 bytes into the chunk body.
            if (format == formatExtensible && length >= 40 && body + 26 <= bytes.size())
                format = qFromLittleEndian<quint16>(bytes.constData() + body + 24); // sub-format
            // Other combinations, such as 24-bit PCM, raise no error here and leave the kind as it
            // was.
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
            // A length of 0, or one past the end, is not used; the data then runs to the end of
            // the bytes.
            if (length != 0 && qsizetype(length) <= available)
                available = qsizetype(length);
            // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes a frame, so 1003 available bytes make
            // 250 frames and the last 3 are dropped. The check below keeps zero channels or bits
            // from dividing by zero.
            const int frameBytes = audio.channels * bits / 8;
            if (frameBytes > 0) {
                audio.frames = available / frameBytes;
                audio.data = bytes.mid(body, audio.frames * frameBytes);
            }
            return audio;
        }
        // Chunks are padded to an even length: one of 5 bytes with its body at 20 is followed by
        // the next at 26.
        offset = body + qsizetype(length) + (length & 1);
    }
    if (!haveFormat)
        throw WavReadError(QStringLiteral("no format chunk"));
    return audio; // no data chunk: no frames
}
