#pragma once

#include "configuration/TranscriptionProvider.h"

#include <QByteArray>

// Gzip for the Doubao streaming payloads. Failures throw SpeechTranscriptionError::
// requestFailed attributed to `provider` (the effective provider of the call).
namespace SpeechTranscriptionService {

// Server payloads inflate to at most this many bytes; more is refused as a failed
// decompression rather than grown without limit.
inline constexpr qsizetype maxDecompressedBytes = 4 * 1024 * 1024;

// One gzip member (zlib deflate, default level, window bits 31, memory level 9). Empty
// input gives the fixed 20-byte stream of empty content.
QByteArray gzipCompress(const QByteArray& bytes, TranscriptionProvider provider);

// Inflates a gzip or zlib stream (detected from its header). Empty input gives empty
// output; a damaged or truncated stream, or one inflating past `limit`, fails with
// "Gzip 解压失败。".
QByteArray gzipDecompress(const QByteArray& bytes, TranscriptionProvider provider,
                          qsizetype limit = maxDecompressedBytes);

} // namespace SpeechTranscriptionService
