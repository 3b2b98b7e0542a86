/*
 * Checks the audio helpers against inputs built in memory, so offsets and sample values can be
 * worked out by hand. The small builders put together RIFF chunks and little-endian samples, and
 * the tests feed them whole or cut short to the header scan and the payload extraction. Further
 * tests check the 16 to 24 kHz conversion sample by sample, and the rounding and trimming helpers
 * at their edges.
 */
#include "platform/simulated/SimulatedClock.h"
#include "speech/capture/AudioPayload.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace SpeechTranscriptionService;

namespace {

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

// `declared` changes only the size field, not the bytes that follow. An odd body gets a pad byte
// that the size leaves out: a 3-byte body takes 8 + 3 + 1 = 12 bytes and declares 3. `id` must
// have four characters, as four are read.
QByteArray chunk(const char* id, const QByteArray& body, std::optional<quint32> declared = std::nullopt)
{
    QByteArray bytes = QByteArray(id, 4) + le32(declared.value_or(quint32(body.size()))) + body;
    if (body.size() % 2)
        bytes += '\0';
    return bytes;
}

// A canonical 16 kHz mono 16-bit header followed by `samples`.
QByteArray wav(const QByteArray& samples, const QByteArray& extraChunks = {})
{
    QByteArray format;
    // These 16 bytes put the data at 12 + (8 + 16) + 8 = 44 when there are no extra chunks.
    format += QByteArray::fromHex("0100" "0100" "803e0000" "007d0000" "0200" "1000");
    // The RIFF size stays 0, so the expected results hold only for a reader that does not depend
    // on it.
    return "RIFF" + le32(0) + "WAVE" + chunk("fmt ", format) + extraChunks + chunk("data", samples);
}

QByteArray pcm(std::initializer_list<qint16> samples)
{
    QByteArray bytes;
    for (qint16 sample : samples) {
        char buffer[2];
        qToLittleEndian<qint16>(sample, buffer);
        bytes.append(buffer, 2);
    }
    return bytes;
}

// A trailing odd byte is left out, as a sample needs two.
QList<qint16> samplesOf(const QByteArray& bytes)
{
    QList<qint16> samples;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        samples.append(qFromLittleEndian<qint16>(bytes.constData() + i));
    return samples;
}

} // namespace

TEST(AudioPayload, WavDataOffsetOfGrowingHeaders)
{
    const QByteArray canonical = wav(pcm({1, 2, 3}));
    // The filler takes 12 bytes, which moves the data from 44 to 56.
    const QByteArray withFiller = wav(pcm({1}), chunk("LIST", QByteArray(3, 'x')));  // odd body, one pad byte
    const struct {
        const char* name;
        QByteArray head;
        std::optional<qsizetype> offset;
    } cases[] = {
        {"canonical 44-byte header", canonical.left(44), 44},
        {"header cut inside the data chunk header", canonical.left(36), std::nullopt},
        {"11 bytes", canonical.left(11), std::nullopt},
        {"not RIFF", "RIFX" + canonical.mid(4), std::nullopt},
        {"filler chunk with pad byte", withFiller.left(56), 56},
        {"other form type is walked alike", canonical.left(8) + "AVI " + canonical.mid(12, 32), 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wavDataOffset(c.head), c.offset);
    }
}

TEST(AudioPayload, PcmPayloadOfFinishedFiles)
{
    const QByteArray samples = pcm({10, -10, 300});
    const QByteArray full = wav(samples);
    // Byte 40 is where the data chunk's size field starts, after its id at 36.
    QByteArray overDeclared = full.left(40) + le32(100) + samples;  // claims more than present
    QByteArray underDeclared = full.left(40) + le32(2) + samples;   // claims less: the rest is ignored
    const struct {
        const char* name;
        QByteArray input;
        QByteArray payload;
    } cases[] = {
        {"canonical", full, samples},
        {"with filler chunk", wav(samples, chunk("junk", QByteArray(5, 'j'))), samples},
        {"declared size past the end", overDeclared, samples},
        {"declared size short", underDeclared, samples.left(2)},
        {"raw pcm passes through", samples, samples},
        {"12 bytes pass through", full.left(12), full.left(12)},
        {"no data chunk passes through", full.left(36), full.left(36)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pcmPayload(c.input), c.payload);
    }
}

TEST(AudioPayload, ResamplesSixteenToTwentyFourKilohertz)
{
    // Three samples come out for two, read at positions 0, 2/3 and 4/3. The last lies past the end
    // and repeats the final sample.
    EXPECT_EQ(samplesOf(resamplePCM16MonoTo24k(pcm({0, 300}))), (QList<qint16> {0, 200, 300}));
    // 100 -> 101 at 2/3 is 100.67 -> 101; the negative side rounds away from zero.
    EXPECT_EQ(samplesOf(resamplePCM16MonoTo24k(pcm({100, 101}))), (QList<qint16> {100, 101, 101}));
    EXPECT_EQ(samplesOf(resamplePCM16MonoTo24k(pcm({-100, -101}))), (QList<qint16> {-100, -101, -101}));
    // 32767 - 65535 * 2/3 = -10923; the difference between the two samples does not fit in 16
    // bits.
    EXPECT_EQ(samplesOf(resamplePCM16MonoTo24k(pcm({32767, -32768}))), (QList<qint16> {32767, -10923, -32768}));
    EXPECT_EQ(resamplePCM16MonoTo24k(QByteArray(640, '\1')).size(), 960);
    // With a single whole sample the input comes back unchanged, odd byte included; with two, the
    // odd byte is dropped.
    EXPECT_EQ(resamplePCM16MonoTo24k("abc"), QByteArray("abc"));
    EXPECT_EQ(resamplePCM16MonoTo24k(pcm({4, 8}) + "\x7f").size(), 6);
}

TEST(AudioPayload, ElapsedMillisecondsAndTrimmedTranscripts)
{
    EXPECT_EQ(elapsedMs(10.0, 10.0004), 0);
    EXPECT_EQ(elapsedMs(10.0, 10.0006), 1);
    // A clock reading before the start gives 0, not a negative time.
    EXPECT_EQ(elapsedMs(10.0, 9.0), 0);
    SimulatedClock clock;
    const double start = clock.uptime();
    clock.advance(std::chrono::milliseconds(1540));
    EXPECT_EQ(elapsedMs(clock, start), 1540);

    EXPECT_EQ(trimmedTranscript(QStringLiteral(" \n\t ")), std::nullopt);
    EXPECT_EQ(trimmedTranscript(QStringLiteral(" 你好\n")), QStringLiteral("你好"));
    // The ideographic space is trimmed too, while the inner space stays.
    EXPECT_EQ(trimmedTranscript(QStringLiteral("\u3000a b\u3000")), QStringLiteral("a b"));
}
