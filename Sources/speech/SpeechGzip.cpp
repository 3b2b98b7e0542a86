/*
 * Packs and unpacks whole byte arrays in memory with zlib. Both directions hand over the full
 * input at once and drain the output through a fixed stack window until zlib returns something
 * other than Z_OK. Only Z_STREAM_END counts as success; other endings throw through the shared
 * failure helper.
 */
#include "speech/SpeechGzip.h"

#include "configuration/L10n.h"
#include "speech/SpeechTranscriptionError.h"

#include <zlib.h>

#include <limits>

namespace SpeechTranscriptionService {

namespace {

constexpr int outputStep = 16384;

// The gzip stream of empty content: header (mtime 0, OS 3), an empty fixed-Huffman
// block, CRC-32 0, size 0.
const QByteArray& emptyGzipStream()
{
    // The explicit length is needed because the data contains zero bytes: without it the array
    // would end after the first three.
    static const QByteArray bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    return bytes;
}

[[noreturn]] void fail(const char* message, TranscriptionProvider provider)
{
    throw SpeechTranscriptionError::requestFailed(QString::fromUtf8(message), provider);
}

} // namespace

QByteArray gzipCompress(const QByteArray& bytes, TranscriptionProvider provider)
{
    if (bytes.isEmpty())
        return emptyGzipStream();
    // zlib counts input in a uInt, so a larger size would be cut off by the cast below.
    if (quint64(bytes.size()) >= std::numeric_limits<uInt>::max())
        fail(L10N_MARK("Gzip 压缩失败。"), provider);
    z_stream stream {};
    // 31 is the 15-bit window plus 16, which asks zlib for a gzip wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        fail(L10N_MARK("Gzip 压缩初始化失败。"), provider);
    QByteArray output;
    output.reserve(bytes.size() / 2);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    char window[outputStep];
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(window);
        stream.avail_out = outputStep;
        // Z_OK here means the window filled up with output still pending: 40000 compressed bytes
        // take rounds of 16384, 16384 and 7232.
        result = deflate(&stream, Z_FINISH);
        output.append(window, outputStep - qsizetype(stream.avail_out));
    } while (result == Z_OK);
    // Released before the result is checked, since failing throws and would leak zlib's state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        fail(L10N_MARK("Gzip 压缩失败。"), provider);
    return output;
}

QByteArray gzipDecompress(const QByteArray& bytes, TranscriptionProvider provider, qsizetype limit)
{
    if (bytes.isEmpty())
        return {};
    if (quint64(bytes.size()) >= std::numeric_limits<uInt>::max())
        fail(L10N_MARK("Gzip 解压失败。"), provider);
    z_stream stream {};
    // 47 is the 15-bit window plus 32, which turns on header detection.
    if (inflateInit2(&stream, 47) != Z_OK)
        fail(L10N_MARK("Gzip 解压初始化失败。"), provider);
    QByteArray output;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    char window[outputStep];
    int result = Z_OK;
    bool tooLarge = false;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(window);
        stream.avail_out = outputStep;
        result = inflate(&stream, Z_NO_FLUSH);
        const qsizetype produced = outputStep - qsizetype(stream.avail_out);
        // Checked before appending, so the output never exceeds the limit, while exactly reaching
        // it is allowed.
        if (output.size() + produced > limit) {
            tooLarge = true;
            break;
        }
        output.append(window, produced);
    } while (result == Z_OK);
    inflateEnd(&stream);
    // Truncated input ends the loop with Z_BUF_ERROR, so partial output is never returned.
    if (tooLarge || result != Z_STREAM_END)
        fail(L10N_MARK("Gzip 解压失败。"), provider);
    return output;
}

} // namespace SpeechTranscriptionService
