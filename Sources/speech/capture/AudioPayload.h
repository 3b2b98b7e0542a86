#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class Clock;

// Small pure helpers between the recorder's 16 kHz mono 16-bit WAV files and what the
// speech services want, plus the timing and trimming every provider shares.
namespace SpeechTranscriptionService {

// Offset of the first sample of a (possibly still growing) WAV file, given the bytes read
// so far from its start: 8 bytes past the "data" chunk header. None while the header is
// incomplete or the bytes are no RIFF file. The "data" size is never read (not final yet).
std::optional<qsizetype> wavDataOffset(const QByteArray& head);

// The body of the first "data" chunk of a finished WAV file, cut at the end of the input
// when its declared size runs past it; the input unchanged when it is no RIFF file or has
// no reachable "data" chunk.
QByteArray pcmPayload(const QByteArray& wav);

// 16 kHz to 24 kHz by linear interpolation, signed 16-bit little-endian mono in and out.
// Fewer than 4 bytes come back unchanged; a trailing odd byte is ignored.
QByteArray resamplePCM16MonoTo24k(const QByteArray& pcm16k);

// Whole milliseconds between two monotonic times in seconds, halves away from zero,
// never negative.
qint64 elapsedMs(double sinceSeconds, double nowSeconds);
// Whole milliseconds since `sinceUptime` (a `Clock::uptime()` value) on `clock`.
qint64 elapsedMs(const Clock& clock, double sinceUptime);

// The text without surrounding white space and line breaks, or none when that is empty.
std::optional<QString> trimmedTranscript(const QString& text);

} // namespace SpeechTranscriptionService
