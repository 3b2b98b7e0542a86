/*
 * Checks that gzip packing and unpacking are each other's inverse, that damaged or oversized input
 * fails with the caller's provider attached, and that Doubao audio frames wrap such a gzip
 * payload. The frame tests reuse the gzip checks: an empty payload must equal the fixed stream,
 * and a filled one is unpacked again and compared with its samples.
 */
#include "speech/providers/DoubaoRequestHelpers.h"
#include "speech/SpeechGzip.h"
#include "speech/SpeechTranscriptionError.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QtEndian>

#include <zlib.h>

using namespace SpeechTranscriptionService;

namespace {

// The fixed gzip stream of empty content.
const QByteArray emptyGzip = QByteArray::fromHex("1f8b0800000000000003" "03000000000000000000");

// Packs bytes in the zlib format instead of gzip. compressBound gives a worst-case size for the
// buffer, and compress then overwrites size with the length it really wrote, so the resize drops
// the unused tail.
QByteArray zlibWrapped(const QByteArray& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.constData()),
             uLong(bytes.size()));
    out.resize(qsizetype(size));
    return out;
}

} // namespace

TEST(SpeechGzip, FixedEmptyStreamRoundTripsAndWrappers)
{
    ASSERT_EQ(emptyGzip.size(), 20);
    EXPECT_EQ(gzipCompress({}, TranscriptionProvider::doubaoStream), emptyGzip);
    EXPECT_TRUE(gzipDecompress(emptyGzip, TranscriptionProvider::doubaoStream).isEmpty());
    EXPECT_TRUE(gzipDecompress({}, TranscriptionProvider::doubaoStream).isEmpty());

    // Random values from 0 to 7 give content that differs per run yet still compresses.
    QByteArray audio(50'000, '\0');
    for (char& byte : audio)
        byte = char(QRandomGenerator::global()->bounded(8));
    const QByteArray compressed = gzipCompress(audio, TranscriptionProvider::doubaoStream);
    EXPECT_TRUE(compressed.startsWith("\x1f\x8b\x08"));
    EXPECT_EQ(gzipDecompress(compressed, TranscriptionProvider::doubaoStream), audio);
    EXPECT_EQ(gzipDecompress(zlibWrapped(audio), TranscriptionProvider::doubaoStream), audio);
}

TEST(SpeechGzip, DamagedTruncatedAndOversizedStreamsFail)
{
    const QByteArray big(maxDecompressedBytes + 1, 'a');
    const QByteArray compressedBig = gzipCompress(big, TranscriptionProvider::doubaoStream);
    const QByteArray exact = gzipCompress(QByteArray(maxDecompressedBytes, 'a'), TranscriptionProvider::doubaoStream);
    // Cutting five bytes off this stream removes only part of gzip's eight-byte trailer. The
    // compressed data stays whole, so the failure depends on the missing end being noticed.
    const QByteArray small = gzipCompress("hello hello hello", TranscriptionProvider::doubaoStream);
    const struct {
        const char* name;
        QByteArray input;
    } failures[] = {
        {"truncated", small.left(small.size() - 5)},
        {"not compressed", "plain text, no gzip"},
        {"one byte past the bound", compressedBig},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        try {
            // The inputs were packed for doubaoStream but are unpacked for doubaoOneShot, so the
            // provider checked below can only come from this call.
            gzipDecompress(c.input, TranscriptionProvider::doubaoOneShot);
            ADD_FAILURE() << "no error";
        } catch (const SpeechTranscriptionError& error) {
            EXPECT_EQ(error.kind(), SpeechTranscriptionError::Kind::requestFailed);
            EXPECT_EQ(error.description(), QStringLiteral("Gzip 解压失败。"));
            EXPECT_EQ(error.provider(), TranscriptionProvider::doubaoOneShot);
        }
    }
    EXPECT_EQ(gzipDecompress(exact, TranscriptionProvider::doubaoStream).size(), maxDecompressedBytes);
}

TEST(DoubaoAudioFrame, HeaderSequenceSizeAndPayload)
{
    // The sequence is a signed big-endian number, so -2 becomes fffffffe. The length 0x14 is 20,
    // and 4 + 4 + 4 + 20 gives the 32 bytes checked below.
    const QByteArray last = makeDoubaoAudioRequest(-2, {}, TranscriptionProvider::doubaoStream);
    EXPECT_EQ(last, QByteArray::fromHex("11231100" "fffffffe" "00000014") + emptyGzip);
    EXPECT_EQ(last.size(), 32);

    EXPECT_TRUE(makeDoubaoAudioRequest(0, {}, TranscriptionProvider::doubaoStream).startsWith(QByteArray::fromHex("11211100" "00000000")));
    const QByteArray audio = QByteArray::fromHex("0100020003000400");  // four 16-bit samples
    const QByteArray frame = makeDoubaoAudioRequest(2, audio, TranscriptionProvider::doubaoStream);
    EXPECT_TRUE(frame.startsWith(QByteArray::fromHex("11211100" "00000002")));
    // The size field sits after four header bytes and four sequence bytes, and counts only the
    // compressed payload that starts at offset 12.
    const quint32 size = qFromBigEndian<quint32>(frame.constData() + 8);
    EXPECT_EQ(qsizetype(size), frame.size() - 12);
    EXPECT_EQ(gzipDecompress(frame.mid(12), TranscriptionProvider::doubaoStream), audio);
}
