#pragma once

#include "platform/audio/AudioRecorder.h"

#include <QByteArray>

// The 44-byte canonical header of a PCM WAV file. A growing file is written with the
// header first and its two sizes patched as data arrives.
namespace WavHeader {

inline constexpr int size = 44;
inline constexpr int riffSizeOffset = 4;
inline constexpr int dataSizeOffset = 40;

QByteArray build(const AudioRecordingFormat& format, quint32 dataBytes);
// The 4-byte little-endian values to write at the two size offsets.
QByteArray riffSizeField(quint32 dataBytes);
QByteArray dataSizeField(quint32 dataBytes);

} // namespace WavHeader
