/*
 * Runs LiveDoubaoSession end to end: a recording is written to a WAV file, the session uploads it
 * to a scripted loopback server, and the tests compare the frames received, the result and the
 * log. The usual order is start(), writing the audio, requestStop() and then finish(), which
 * yields a result or nothing. The fixture owns the server, log, clock and preview list that its
 * sessions use, so it waits for those sessions to be gone before a test ends. Other tests cover
 * server errors, silence, cancelling and a recording that never appears.
 */
#include "speech/providers/LiveDoubaoSession.h"

#include "support/AwaitTask.h"
#include "support/CapturedLog.h"
#include "DoubaoPeer.h"
#include "support/FastClock.h"
#include "SessionRelease.h"
#include "StreamingTestSupport.h"
#include "WavFixtures.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using Action = LoopbackWebSocketAction;
using doubaopeer::ClientFrame;

namespace {

// The clock runs at 20 times real speed, so the session's 12 s limit for finishing passes in about
// 0.6 s. The recording's path is only a name at first; a test that needs the file has to write it.
struct LiveDoubaoTest : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("voice-input.wav");
    doubaopeer::Server server;
    CapturedLog log;
    FastClock clock {20};
    QStringList previews;
    // Weak pointers let the fixture see when a session is destroyed without keeping it alive
    // itself.
    std::vector<std::weak_ptr<LiveDoubaoSession>> sessions;

    void TearDown() override
    {
        // Sessions hold a callback into this fixture and use its clock and log. GoogleTest calls
        // TearDown() before the members are destroyed, so waiting here keeps a session's remaining
        // work from touching them afterwards.
        EXPECT_TRUE(waitUntil([&] { return std::all_of(sessions.begin(), sessions.end(), [](const auto& s) { return s.expired(); }); }));
    }

    std::shared_ptr<LiveDoubaoSession> makeSession(std::optional<SpeechTranscriptionContext> context = std::nullopt,
                                                   bool contextReady = true,
                                                   TranscriptionProvider provider = TranscriptionProvider::doubaoStream)
    {
        TranscriptionSettings settings = streamingSettings(provider, server.socket.url("/api/v3/sauc/bigmodel_async"));
        settings.resourceID = QStringLiteral("volc.bigasr.sauc.duration");
        // The callback captures the fixture, and previews gathers the texts in the order they are
        // reported.
        auto session = LiveDoubaoSession::create(path, QStringLiteral("volc-key"), settings, std::move(context), contextReady,
                                                 [this](const QString& preview) { previews << preview; },
                                                 servicesWith(clock), &log.logger());
        sessions.push_back(session);
        return session;
    }

    // Records `audio` in pieces on a writer thread and stops the session once it is written.
    std::optional<ProviderTranscriptionResult> recordAndFinish(const std::shared_ptr<LiveDoubaoSession>& session,
                                                               const QByteArray& audio, qsizetype piece = 3201)
    {
        {
            // The piece size of 3201 is odd, so the audio written so far has an odd length after
            // every other piece. A test that uses it checks that uploads survive such uneven ends.
            wavfixtures::Writer writer(path, audio, piece, 5ms);
            EXPECT_TRUE(waitUntil([&] { return writer.done(); }));
        }
        // The stop comes after the writer is done, so the whole recording counts as written before
        // it.
        session->requestStop();
        return awaitValue(session->finish());
    }

    QList<qint32> sequences() const
    {
        QList<qint32> list;
        // The number keeps its sign: the frame that ends the audio carries a negative one.
        for (const ClientFrame& frame : server.frames)
            list << frame.sequence;
        return list;
    }

    QStringList diagnosticsEvents()
    {
        QStringList events;
        static const QRegularExpression event(QStringLiteral(" event=(\\S+)"));
        // The log also takes the session's liveStream lines, so the diagnostics are picked out
        // first. The events keep the order in which they were written.
        for (const QString& line : log.linesWith("liveDiagnostics"))
            events << event.match(line).captured(1);
        return events;
    }
};

SpeechTranscriptionContext contextWith(QStringList keywords)
{
    SpeechTranscriptionContext context;
    context.dictionaryKeywords = std::move(keywords);
    // The summary shows up again in the contextSnapshot line, where two keywords read as terms=2.
    context.debugSummary = QStringLiteral("terms=%1").arg(context.dictionaryKeywords.size());
    return context;
}

std::function<LoopbackWebSocketScript(const ClientFrame&)> answers(QByteArray onLast,
                                                                   std::function<QByteArray(const ClientFrame&)> onEach = {})
{
    // The lambda is stored in the server and runs after this function has returned, so it captures
    // both arguments by copy.
    return [=](const ClientFrame& frame) -> LoopbackWebSocketScript {
        if (frame.isLastAudio())
            return {Action::binary(onLast)};
        // Both a missing onEach and an empty reply from it leave the server silent for that frame.
        if (onEach)
            if (const QByteArray reply = onEach(frame); !reply.isEmpty())
                return {Action::binary(reply)};
        return {};
    };
}

} // namespace

TEST_F(LiveDoubaoTest, StreamsEveryWrittenByteAndReturnsTheServersFinalText)
{
    server.onAudio = answers(doubaopeer::result(QStringLiteral("今天天气很好。"), true), [](const ClientFrame& frame) {
        return frame.sequence == 3 ? doubaopeer::result(QStringLiteral("今天")) : QByteArray();
    });
    const QByteArray audio = wavfixtures::samples(10 * 3201);
    auto session = makeSession();
    session->start();
    const auto result = recordAndFinish(session, audio);
    ASSERT_TRUE(result) << log.lines().join('\n').toStdString();
    EXPECT_EQ(result->transcript, "今天天气很好。");

    // Pieces p1..pN go out as 2..N with the last one in the final frame -(N+1), and
    // together they are every whole sample the recorder wrote.
    const QList<qint32> sent = sequences();
    // Sequence 1 is the initial request, and audio starts at 2. The size check also protects
    // first() and last() below from an empty list.
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent.first(), 1);
    // The loop stops short of the final frame, whose number is the negated frame count. Five
    // frames, for example, read 1, 2, 3, 4, -5.
    for (qsizetype i = 1; i + 1 < sent.size(); ++i)
        EXPECT_EQ(sent[i], qint32(i + 1));
    EXPECT_EQ(sent.last(), -qint32(sent.size()));
    EXPECT_TRUE(server.frames.last().isLastAudio());
    EXPECT_EQ(server.audioBytes(), audio.left(32010));
    EXPECT_EQ(log.linesWith("liveStream uploaded"),
              QStringList("speechInput liveStream uploaded provider=doubao-stream bytes=32010"));

    QStringList names;
    for (const auto& stage : result->stages)
        names << stage.name;
    EXPECT_EQ(names, QStringList({"live_stream_audio_and_result", "live_stop_to_final_audio", "live_final_audio_to_result"}));
    EXPECT_EQ(result->stages[0].detail, "provider=doubao-stream");
    EXPECT_EQ(result->stages[1].detail, "start=stop_requested end=final_audio_sent");
    EXPECT_EQ(result->stages[2].detail, "start=final_audio_sent end=final_asr_received");
    // The final text is reported as a preview as well, after the partial one sent for frame 3.
    EXPECT_EQ(previews, QStringList({"今天", "今天天气很好。"}));
    EXPECT_TRUE(session->hasRecognizedText());
    EXPECT_EQ(log.linesWith("source=server").size(), 1);

    const auto& handshake = server.socket.handshakes()[0];
    EXPECT_EQ(handshake.header("X-Api-Key"), "volc-key");
    EXPECT_EQ(handshake.header("X-Api-Resource-Id"), "volc.bigasr.sauc.duration");
    EXPECT_EQ(handshake.header("X-Api-Sequence"), "1");
    // The request ID in the handshake and the uid in the first frame have to be the same value, so
    // that both name one request.
    EXPECT_EQ(handshake.header("X-Api-Request-Id"), server.frames[0].json()["user"].toObject()["uid"].toString().toUtf8());
    EXPECT_EQ(log.linesWith("language=default requestID=").size(), 1);

    const QStringList events = diagnosticsEvents();
    // Only the first three events have a fixed place. The others are checked for presence, since
    // their position depends on how the upload, the stop and the replies interleave.
    EXPECT_EQ(events.mid(0, 3), QStringList({"upload_started", "connection_start", "begin"}));
    for (const char* event : {"connection_open", "stop_requested", "upload_completed", "cancel_requested"})
        EXPECT_TRUE(events.contains(event)) << event;
    EXPECT_FALSE(events.contains("upload_failed"));
    EXPECT_FALSE(events.contains("receive_failed"));
    ASSERT_TRUE(server.socket.waitForDisconnect(0));
    // The session closes the connection itself, with GoingAway, even after a successful result.
    EXPECT_EQ(server.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST_F(LiveDoubaoTest, AContextBeforeTheFirstAudioIsSentAndOneAfterIsNot)
{
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "early" : "late");
        doubaopeer::Server peer;
        peer.onAudio = answers(doubaopeer::result(QStringLiteral("好"), true));
        // The second pass must not find the recording of the first one, or its header and audio
        // would be there before the writer starts.
        QFile::remove(path);
        CapturedLog captured;
        const TranscriptionSettings settings =
            streamingSettings(TranscriptionProvider::doubaoOneShot, peer.socket.url("/api/v3/sauc/bigmodel_nostream"));
        auto session =
            LiveDoubaoSession::create(path, "k", settings, std::nullopt, false, {}, servicesWith(clock), &captured.logger());
        session->start();
        if (early)
            session->control().updateContext(contextWith({"Kubernetes", "gRPC"}));
        wavfixtures::Writer writer(path, wavfixtures::samples(6400), 640, 1ms);
        // The first message is the initial request, the one that carries the context. Once it has
        // arrived, the late update can no longer change it.
        ASSERT_TRUE(peer.socket.waitForMessages(1));
        if (!early)
            session->control().updateContext(contextWith({"Kubernetes"}));
        ASSERT_TRUE(waitUntil([&] { return writer.done(); }));
        session->requestStop();
        EXPECT_TRUE(awaitValue(session->finish()).has_value());

        const QJsonObject request = peer.frames[0].json()["request"].toObject();
        EXPECT_EQ(request.contains("corpus"), early);
        if (early) {
            EXPECT_TRUE(request["corpus"].toObject()["context"].toString().contains("gRPC"));
        }
        // ready=false with terms=0 shows that the late pass sent its request without waiting for a
        // context; waitMs is 0 in both passes.
        EXPECT_EQ(captured.linesWith("contextSnapshot"),
                  QStringList(early ? "speechInput liveStream contextSnapshot provider=doubao-oneshot ready=true present=true terms=2 waitMs=0"
                                    : "speechInput liveStream contextSnapshot provider=doubao-oneshot ready=false present=false terms=0 waitMs=0"));
        EXPECT_EQ(captured.linesWith("language=auto").size(), 1);
        // The session is not in the fixture's list, and it uses a server and log that end with
        // this pass. It has to be released before they go.
        EXPECT_TRUE(releaseSession(session));
    }
}

TEST_F(LiveDoubaoTest, AServerErrorEndsFinishAtOnceAndClosesWithGoingAway)
{
    server.onAudio = [](const ClientFrame& frame) -> LoopbackWebSocketScript {
        return frame.sequence == 2 ? LoopbackWebSocketScript {Action::binary(doubaopeer::error(55000031, {{"message", "quota exceeded"}}))}
                                   : LoopbackWebSocketScript {};
    };
    auto session = makeSession();
    session->start();
    {
        wavfixtures::Writer writer(path, wavfixtures::samples(6 * 3200), 3200, 2ms);
        ASSERT_TRUE(waitUntil([&] { return writer.done(); }));
    }
    // The failure is awaited before the stop, so finish() meets a session that has already failed
    // and has no reason to use its 12 s.
    ASSERT_TRUE(waitUntil([&] { return !log.linesWith("receiveFailed").isEmpty(); }));
    session->requestStop();
    const QDateTime before = clock.now();
    EXPECT_FALSE(awaitValue(session->finish()).has_value());
    EXPECT_LT(before.msecsTo(clock.now()), 12000);
    EXPECT_EQ(log.linesWith("receiveFailed"),
              QStringList("speechInput liveStream receiveFailed provider=doubao-stream message=quota exceeded"));
    EXPECT_EQ(log.linesWith("liveStream fallback").size(), 1);
    const QStringList events = diagnosticsEvents();
    const qsizetype frameEvent = events.indexOf("server_frame");
    ASSERT_GE(frameEvent, 0);
    // Searching again from the server_frame position gives the same index only if no
    // receive_failed line stands before it.
    EXPECT_EQ(events.indexOf("receive_failed"), events.indexOf("receive_failed", frameEvent));
    ASSERT_TRUE(server.socket.waitForDisconnect(0));
    EXPECT_EQ(server.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST_F(LiveDoubaoTest, AnErrorAnswerToTheInitialRequestEndsTheUpload)
{
    server.onInitial = {Action::binary(doubaopeer::error(45000001, {{"message", "invalid resource id"}}))};
    wavfixtures::write(path, wavfixtures::header() + wavfixtures::samples(640));
    auto session = makeSession();
    session->start();
    // Nobody has called requestStop() or finish() yet: the refused request alone makes the session
    // close the connection.
    ASSERT_TRUE(server.socket.waitForDisconnect(0));
    EXPECT_EQ(server.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_FALSE(awaitValue(session->finish()).has_value());
    // The one frame is the initial request. The recording was complete from the start, but no
    // audio follows a refused request.
    EXPECT_EQ(server.frames.size(), 1);
    EXPECT_EQ(log.linesWith("liveStream error"),
              QStringList("speechInput liveStream error provider=doubao-stream message=invalid resource id"));
    EXPECT_EQ(log.linesWith("event=upload_failed").size(), 1);
    // The error is reported on the line of the phase that waits for the first answer.
    EXPECT_TRUE(log.linesWith("hasError=true").value(0).contains("phase=initial_response_wait"));
}

TEST_F(LiveDoubaoTest, ALastPacketBeforeTheStopEndsNothingAndAnEmptyFinalTakesTheLastPreview)
{
    server.onAudio = answers(doubaopeer::result(QString(), true), [](const ClientFrame& frame) {
        // This reply is marked as the last packet although the recording still goes on. The
        // session treats its text as a preview and keeps uploading.
        return frame.sequence == 2 ? doubaopeer::result(QStringLiteral("早上好"), true) : QByteArray();
    });
    wavfixtures::write(path, wavfixtures::header() + wavfixtures::samples(4 * 6400));
    auto session = makeSession();
    session->start();
    // Waiting for the preview makes sure that the early last packet was handled before the stop.
    ASSERT_TRUE(waitUntil([&] { return !previews.isEmpty(); }));
    session->requestStop();
    const auto result = awaitValue(session->finish());
    ASSERT_TRUE(result) << log.lines().join('\n').toStdString();
    EXPECT_EQ(result->transcript, "早上好");
    EXPECT_EQ(log.linesWith("source=lastPreview").size(), 1);
    // The file holds 4 * 6400 bytes, which go out as four pieces: three in frames 2 to 4 and the
    // last one in the final frame -5.
    EXPECT_EQ(sequences(), QList<qint32>({1, 2, 3, 4, -5}));
}

TEST_F(LiveDoubaoTest, AnEmptyFinalWithoutAnyPreviewReturnsTheEmptyText)
{
    server.onAudio = answers(doubaopeer::result(QString(), true));
    auto session = makeSession();
    session->start();
    const auto result = recordAndFinish(session, wavfixtures::samples(6400), 6400);
    ASSERT_TRUE(result) << log.lines().join('\n').toStdString();
    // An empty transcript is still a result, unlike the missing value that finish() gives after a
    // failure or a timeout.
    EXPECT_EQ(result->transcript, "");
    EXPECT_EQ(log.linesWith("source=empty").size(), 1);
    // A single piece travels in the final frame.
    EXPECT_EQ(sequences(), QList<qint32>({1, -2}));
}

TEST_F(LiveDoubaoTest, NothingFromTheServerMeansNothingAfterTwelveSeconds)
{
    auto session = makeSession();
    session->start();
    const QDateTime before = clock.now();
    const auto result = recordAndFinish(session, wavfixtures::samples(6400), 3200);
    EXPECT_FALSE(result.has_value());
    // The limit counts on the session's clock, not in real time. The span starts before the
    // recording, so it takes in writing, stop and wait.
    EXPECT_GE(before.msecsTo(clock.now()), 12000);
    EXPECT_EQ(log.linesWith("liveStream fallback"),
              QStringList("speechInput liveStream fallback provider=doubao-stream previewLength=0"));
}

TEST_F(LiveDoubaoTest, CancelBeforeTheStartRunsNeverConnectsAndFinishReturnsAtOnce)
{
    auto session = makeSession();
    session->start();
    // No event loop turn lies between start() and cancel(), so the work that start() has scheduled
    // finds the session already cancelled.
    session->cancel();
    const QDateTime before = clock.now();
    EXPECT_FALSE(awaitValue(session->finish()).has_value());
    EXPECT_LT(before.msecsTo(clock.now()), 12000);
    // The condition never holds, so this merely keeps events running for 50 ms, in which an
    // unwanted connection would show up.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(server.socket.connectionCount(), 0);
    EXPECT_TRUE(log.linesWith("upload_started").isEmpty());
}

TEST_F(LiveDoubaoTest, AMissingRecordingFailsTheUploadWithTheHeaderWaitStillActive)
{
    FastClock fast(50);
    auto session = LiveDoubaoSession::create(path, "k", streamingSettings(TranscriptionProvider::doubaoStream, server.socket.url("/")),
                                             std::nullopt, true, {}, servicesWith(fast), &log.logger());
    sessions.push_back(session);
    session->start();
    // upload_completed is written after a failed upload too, so it serves as the sign that the
    // upload has ended.
    ASSERT_TRUE(waitUntil([&] { return !log.linesWith("event=upload_completed").isEmpty(); }));
    EXPECT_EQ(log.linesWith("liveStream error"),
              QStringList("speechInput liveStream error provider=doubao-stream message=录音文件的 PCM 数据段尚未就绪（已检查 0 字节）。"));
    // The session gave up while still waiting for the WAV header, and the failure line names that
    // phase because it has not been ended yet.
    EXPECT_TRUE(log.linesWith("event=upload_failed").value(0).contains("activePhase=wav_wait"));
    ASSERT_TRUE(server.socket.waitForDisconnect(0));
    EXPECT_EQ(server.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
    session->requestStop();
    EXPECT_FALSE(awaitValue(session->finish()).has_value());
    // The session uses the local clock, so it has to be gone before this function returns;
    // TearDown() would be too late.
    EXPECT_TRUE(releaseSession(session));
}

TEST_F(LiveDoubaoTest, ASecondStopChangesNothing)
{
    auto session = makeSession();
    // The session was never started. A stop is accepted in that state as well and is logged once.
    session->requestStop();
    session->requestStop();
    EXPECT_EQ(log.linesWith("liveStream stopRequested").size(), 1);
    EXPECT_EQ(log.linesWith("event=stop_requested").size(), 1);
    session->cancel();
}
