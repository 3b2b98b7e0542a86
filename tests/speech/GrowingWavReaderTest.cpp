/*
 * Checks how sample bytes are read from a WAV file that is still being written, and how the wait
 * for its header ends. The reader is opened at a data offset and polled with read(), which returns
 * what has been appended so far in whole 16-bit samples and keeps an odd byte for the next call.
 * waitForDataOffset() is the step before that: it supplies the offset once a first sample exists,
 * or throws at a deadline or on a cancel. The deadline cases use a simulated clock, except for one
 * run in real time.
 */
#include "speech/capture/GrowingWavReader.h"

#include "support/AwaitTask.h"
#include "support/CapturedLog.h"
#include "support/FastClock.h"
#include "WavFixtures.h"
#include "platform/simulated/SimulatedClock.h"
#include "speech/SpeechTranscriptionError.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace std::chrono_literals;

TEST(GrowingWavReader, ReadsWholeSamplesAndCarriesAnOddByteToTheNextRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("voice.wav");
    wavfixtures::write(path, wavfixtures::header());
    GrowingWavReader reader;
    reader.open(path, 44);
    // An empty result means that nothing new is there yet. It is not an end or an error, and the
    // same reader goes on after the next append.
    EXPECT_TRUE(reader.read(6400).isEmpty());

    const QByteArray audio = wavfixtures::samples(10);
    QByteArray received;
    // Appended pieces of 3, 4, 1 and 2 bytes: each read returns an even count.
    const std::vector<std::pair<qsizetype, qsizetype>> steps = {{3, 2}, {4, 4}, {1, 2}, {2, 2}};
    qsizetype at = 0;
    // Traced: 3 bytes give 2 and hold 1. With 4 more there are 5, which give 4 and hold 1. One
    // more completes that sample and gives 2. The last 2 pass straight through.
    for (const auto& [appended, expected] : steps) {
        SCOPED_TRACE(at);
        wavfixtures::append(path, audio.mid(at, appended));
        at += appended;
        const QByteArray piece = reader.read(6400);
        EXPECT_EQ(piece.size(), expected);
        received += piece;
    }
    EXPECT_EQ(received, audio);
    // Counts sample bytes and leaves out the 44 bytes of the header.
    EXPECT_EQ(reader.bytesRead(), 10);
}

TEST(GrowingWavReader, APieceNeverExceedsTheLimitEvenWithACarriedByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("voice.wav");
    // The first part ends one byte past the limit, so the second read starts with the second half
    // of no full sample: 1 byte left over plus 6400 new ones are 6401, of which 6400 may be
    // returned.
    const QByteArray audio = wavfixtures::samples(6401 + 6400);
    wavfixtures::write(path, wavfixtures::header() + audio.left(6401));
    GrowingWavReader reader;
    reader.open(path, 44);
    EXPECT_EQ(reader.read(6400), audio.left(6400));
    wavfixtures::append(path, audio.mid(6401));
    const QByteArray second = reader.read(6400);
    EXPECT_EQ(second, audio.mid(6400, 6400));
    // One byte left: half a sample, held back.
    EXPECT_TRUE(reader.read(6400).isEmpty());
}

TEST(GrowingWavReader, FollowsARecorderWritingOnAnotherThread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("voice.wav");
    const QByteArray audio = wavfixtures::samples(40001);
    wavfixtures::write(path, wavfixtures::header());
    QByteArray received;
    {
        std::thread recorder([&] {
            // The odd step of 777 bytes makes many appends end in the middle of a sample. The
            // final append is shorter, as mid() stops at the end of the data.
            for (qsizetype at = 0; at < audio.size(); at += 777) {
                wavfixtures::append(path, audio.mid(at, 777));
                std::this_thread::sleep_for(1ms);
            }
        });
        GrowingWavReader reader;
        reader.open(path, 44);
        // The loop stops one byte short because 40001 is odd and the last byte is not returned.
        // Waiting for the full size would not end.
        while (received.size() < audio.size() - 1) {
            const QByteArray piece = reader.read(6400);
            ASSERT_EQ(piece.size() % 2, 0);
            received += piece;
            std::this_thread::sleep_for(1ms);
        }
        recorder.join();
    }
    // The last odd byte is half a sample and never sent.
    EXPECT_EQ(received, audio.left(40000));
}

TEST(GrowingWavReader, HeaderWaitGivesUpNamingTheBytesItSaw)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        bool cancelled;
        int inspected;
    };
    // The count in the message is 0 for eleven bytes, which is one short of the 12-byte RIFF/WAVE
    // start, and 44 for a header that has no sample behind it. The cancelled case has a complete
    // header and a sample yet reports 0, so the cancel takes effect before the file is inspected.
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, false, 0},
        {"eleven bytes", QByteArray(11, 'R'), false, 0},
        {"header without samples", wavfixtures::header(), false, 44},
        {"cancelled", wavfixtures::header() + QByteArray(2, 0), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("voice.wav");
        if (c.file)
            wavfixtures::write(path, *c.file);
        // Time passes on this clock by its sleeps, so the cases reach the deadline without a real
        // wait.
        SimulatedClock clock;
        CapturedLog log;
        const bool cancelled = c.cancelled;
        try {
            awaitValue(GrowingWavReader::waitForDataOffset(path, TranscriptionProvider::doubaoStream, &clock, &log.logger(),
                                                          [cancelled] { return cancelled; }));
            ADD_FAILURE() << "no error";
        } catch (const SpeechTranscriptionError& error) {
            EXPECT_EQ(error.description(), QStringLiteral("录音文件的 PCM 数据段尚未就绪（已检查 %1 字节）。").arg(c.inspected));
            EXPECT_EQ(error.provider(), TranscriptionProvider::doubaoStream);
        }
        // A cancelled wait must not sleep at all. The others stay within the deadline of three
        // seconds.
        EXPECT_LE(clock.totalSlept(), cancelled ? 0ms : 3000ms);
    }
}

TEST(GrowingWavReader, HeaderWaitReturnsOnceTheFirstSampleFollowsTheHeader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("voice.wav");
    FastClock clock(1);
    CapturedLog log;
    wavfixtures::Writer writer(path, wavfixtures::samples(2), 2, 100ms);
    const qint64 offset = awaitValue(GrowingWavReader::waitForDataOffset(path, TranscriptionProvider::doubaoOneShot,
                                                                        &clock, &log.logger(), [] { return false; }));
    // The offset points just behind the header. The file has 46 bytes at that moment, the header's
    // 44 and one sample of 2, which the log line confirms.
    EXPECT_EQ(offset, 44);
    EXPECT_EQ(log.linesWith("wavReady"), QStringList("speechInput liveStream wavReady dataOffset=44 fileBytes=46 headerBytes=46"));
}

// The one deadline run on the real clock: a recorder that never writes its header ends
// the wait after three real seconds.
TEST(GrowingWavReader, HeaderWaitEndsAtItsRealDeadline)
{
    QTemporaryDir dir;
    CapturedLog log;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_THROW(awaitValue(GrowingWavReader::waitForDataOffset(dir.filePath("never.wav"), TranscriptionProvider::doubaoStream,
                                                               &Clock::system(), &log.logger(), [] { return false; })),
                 SpeechTranscriptionError);
    // The lower bound is a little under three seconds to allow for timer tolerance. It shows that
    // the wait did not give up early on the missing file.
    EXPECT_GE(elapsed.elapsed(), 2900);
}
