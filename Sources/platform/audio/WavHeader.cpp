/*
 * Assembles the PCM header field by field in little-endian order, and produces the two size fields
 * separately so a growing file can be patched in place.
 */
#include "platform/audio/WavHeader.h"

#include <QtEndian>

namespace {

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

} // namespace

QByteArray WavHeader::build(const AudioRecordingFormat& format, quint32 dataBytes)
{
    // Bytes per sample frame: 1 channel at 16 bits gives 2, and at 16000 Hz a byte rate of 32000.
    const quint16 blockAlign = quint16(format.channels * format.bitsPerSample / 8);
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 32000 data bytes give 32036.
    put32(bytes, dataBytes + 36);
    bytes.append("WAVEfmt ");
    put32(bytes, 16);
    put16(bytes, 1); // integer PCM
    put16(bytes, quint16(format.channels));
    put32(bytes, quint32(format.sampleRate));
    put32(bytes, quint32(format.sampleRate) * blockAlign);
    put16(bytes, blockAlign);
    put16(bytes, quint16(format.bitsPerSample));
    bytes.append("data");
    put32(bytes, dataBytes);
    return bytes;
}

QByteArray WavHeader::riffSizeField(quint32 dataBytes)
{
    QByteArray bytes;
    // Must add the same 36 as build, or a patched header would disagree with a fresh one.
    put32(bytes, dataBytes + 36);
    return bytes;
}

QByteArray WavHeader::dataSizeField(quint32 dataBytes)
{
    QByteArray bytes;
    put32(bytes, dataBytes);
    return bytes;
}
