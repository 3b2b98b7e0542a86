/*
 * Runs the Doubao transcription calls against a scripted WebSocket server and checks both ends:
 * the frames and headers the server received, and the transcript, stages or error the caller got.
 * A test sets the server's answers through onInitial and onAudio before it starts the call,
 * because the scripts run while the call is in progress. transcribe() then writes a temporary WAV
 * file and returns the finished outcome, after which the test reads the recorded frames, the
 * clock's sleeps and the close code. The cancel test builds its own coroutine instead, since it
 * needs a cancellation token and a clock that does not run out.
 */
#include "speech/providers/DoubaoStreamTranscription.h"

#include "llm/client/CancellationToken.h"
#include "speech/SpeechTranscriptionService.h"

#include "DoubaoPeer.h"
#include "support/FastClock.h"
#include "support/HeldClock.h"
#include "support/WaitUntil.h"
#include "StreamingTestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using Action = LoopbackWebSocketAction;
using doubaopeer::ClientFrame;

namespace {

// The defaults describe the paced streaming mode without a context, so a test sets just the fields
// it is about.
struct StreamRun {
    TranscriptionProvider provider = TranscriptionProvider::doubaoStream;
    std::optional<SpeechTranscriptionContext> context;
    // Copied into the settings and expected back as the X-Api-Resource-Id header. The one-shot
    // test puts an empty string here and expects the header to be missing.
    std::optional<QString> resourceID = QStringLiteral("volc.bigasr.sauc.duration");
    double speed = 50;
};

// Wraps the samples in a WAV file and runs one transcription of it. The temporary directory is
// deleted when this function returns, so the returned outcome has to be complete by then and must
// not depend on the file.
TranscriptionOutcome transcribe(doubaopeer::Server& server, FastClock& clock, const QByteArray& samples, const StreamRun& run = {})
{
    QTemporaryDir dir;
    const QString path = dir.filePath("voice.wav");
    // The header states the exact sample byte count, odd or zero included, so the piece arithmetic
    // in the tests starts from a consistent file.
    wavfixtures::write(path, wavfixtures::header(quint32(samples.size())) + samples);
    TranscriptionSettings settings = streamingSettings(run.provider, server.socket.url("/api/v3/sauc/bigmodel_async"));
    settings.resourceID = run.resourceID;
    return TranscriptionOutcome::of(
        SpeechTranscriptionService::transcribeDoubaoStream(path, "volc-key", run.context, settings, servicesWith(clock)));
}

// Answers the last audio frame with these frames.
std::function<LoopbackWebSocketScript(const ClientFrame&)> atTheEnd(LoopbackWebSocketScript script)
{
    // The script is captured by value because the returned function outlives the argument. Earlier
    // audio frames get an empty script, which leaves the client without an answer to them. If the
    // recording fits in one piece, its first audio frame is already the last one and triggers the
    // script.
    return [script](const ClientFrame& frame) { return frame.isLastAudio() ? script : LoopbackWebSocketScript {}; };
}

// Counts sleeps of exactly this length, so waits of other lengths on the same clock do not change
// the number.
int pauses(const FastClock& clock, std::chrono::milliseconds length)
{
    return int(clock.sleeps().count(length));
}

// A failed ASSERT returns from this helper and not from the calling test, so the call belongs at
// the end of a test or loop body.
void expectClosedWithGoingAway(doubaopeer::Server& server)
{
    // The close reaches the server asynchronously, so the close code of connection 0 is read after
    // the disconnect has been seen.
    ASSERT_TRUE(server.socket.waitForDisconnect(0));
    EXPECT_EQ(server.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
}

} // namespace

TEST(DoubaoStream, StreamsTheSamplesInNumberedPiecesAndReturnsTheFinalText)
{
    doubaopeer::Server server;
    // A partial text first, then the frame flagged as final. The spaces around the final text are
    // there to show that the transcript is trimmed.
    server.onAudio = atTheEnd({Action::binary(doubaopeer::result(QStringLiteral("今天")) ),
                               Action::binary(doubaopeer::result(QStringLiteral("  今天天气很好。 "), true))});
    FastClock clock(50);
    // Three full pieces of 6400 bytes plus one single byte, 19201 in total. At 16 kHz, 16 bits and
    // one channel, 6400 bytes are 200 ms of sound.
    const QByteArray samples = wavfixtures::samples(6400 * 3 + 1);
    SpeechTranscriptionContext context;
    context.dictionaryKeywords = QStringList {QStringLiteral("Kubernetes")};
    context.debugSummary = QStringLiteral("terms=1");
    StreamRun run;
    run.context = context;
    const TranscriptionOutcome outcome = transcribe(server, clock, samples, run);
    ASSERT_TRUE(outcome.result) << outcome.errorText().toStdString();
    EXPECT_EQ(outcome.result->transcript, "今天天气很好。");
    EXPECT_EQ(outcome.stageNames(), QStringList({"read_audio_file", "transcription_context_prepared", "prepare_stream_audio",
                                                 "stream_init_request", "stream_upload_audio", "wait_for_stream_result"}));
    // The context stage puts the provider name in front of the context's own debug summary.
    EXPECT_EQ(outcome.detailOf("transcription_context_prepared"), "providerPending=doubao-stream terms=1");
    EXPECT_EQ(outcome.detailOf("prepare_stream_audio"), "pcm16Bytes=19201");
    EXPECT_EQ(outcome.detailOf("stream_upload_audio"), "chunks=4");
    // No detail means that the final frame ended the wait. The deadline fallback would leave a
    // note here.
    EXPECT_EQ(outcome.detailOf("wait_for_stream_result"), std::nullopt);

    // One initial request and four audio frames. This is an ASSERT because the lines below index
    // into the list.
    ASSERT_EQ(server.frames.size(), 5);
    const ClientFrame& initial = server.frames[0];
    EXPECT_TRUE(initial.isFullRequest());
    // The initial request takes number 1, which is why the audio frames start at 2.
    EXPECT_EQ(initial.sequence, 1);
    const QJsonObject request = initial.json().value("request").toObject();
    EXPECT_EQ(request.value("model_name").toString(), "bigmodel");
    EXPECT_TRUE(request.value("enable_lid").toBool());
    EXPECT_TRUE(request.value("enable_nonstream").toBool());
    EXPECT_EQ(request.value("ssd_version").toString(), "200");
    EXPECT_FALSE(request.contains("enable_auto_lang"));
    // The dictionary keyword travels inside the corpus context, so looking for the word is enough
    // to show that the context reached the request.
    EXPECT_TRUE(request.value("corpus").toObject().value("context").toString().contains("Kubernetes"));
    EXPECT_EQ(initial.json().value("audio").toObject(),
              QJsonDocument::fromJson(R"({"format":"pcm","codec":"raw","rate":16000,"bits":16,"channel":1})").object());

    const auto& handshake = server.socket.handshakes()[0];
    EXPECT_EQ(handshake.url.path(), "/api/v3/sauc/bigmodel_async");
    EXPECT_EQ(handshake.header("X-Api-Key"), "volc-key");
    EXPECT_EQ(handshake.header("X-Api-Resource-Id"), "volc.bigasr.sauc.duration");
    // The same identifier has to appear in the handshake header and as the uid in the request
    // body. Its 36 characters are the length of a hyphenated UUID without braces.
    EXPECT_EQ(handshake.header("X-Api-Request-Id"), initial.json().value("user").toObject().value("uid").toString().toUtf8());
    EXPECT_EQ(handshake.header("X-Api-Request-Id").size(), 36);
    EXPECT_EQ(handshake.header("X-Api-Sequence"), "1");

    QList<qint32> sequences;
    for (const ClientFrame& frame : server.audioFrames())
        sequences << frame.sequence;
    // The sign marks the end: four pieces after the initial request are numbered 2, 3, 4 and 5,
    // and the last number is negated.
    EXPECT_EQ(sequences, QList<qint32>({2, 3, 4, -5}));
    EXPECT_TRUE(server.audioFrames().last().isLastAudio());
    // 19201 - 3 * 6400 = 1. The odd byte is sent as its own piece and not dropped or padded.
    EXPECT_EQ(server.audioFrames().last().payload.size(), 1);
    // The joined payloads equal the samples alone, so the WAV header is not uploaded.
    EXPECT_EQ(server.audioBytes(), samples);
    // One pause per piece, the last one included.
    EXPECT_EQ(pauses(clock, 25ms), 4);
    expectClosedWithGoingAway(server);
}

// The one-shot mode uses the same frames and piece size as the streaming mode but differs in its
// request fields, its headers and its timing.
TEST(DoubaoStream, OneShotSendsItsOwnFieldsWithoutPacing)
{
    doubaopeer::Server server;
    server.onAudio = atTheEnd({Action::binary(doubaopeer::result(QStringLiteral("好"), true))});
    FastClock clock(50);
    StreamRun run;
    run.provider = TranscriptionProvider::doubaoOneShot;
    // An empty string and not nullopt: the setting is present but has no value.
    run.resourceID = QString();
    const TranscriptionOutcome outcome = transcribe(server, clock, wavfixtures::samples(6400 * 2), run);
    ASSERT_TRUE(outcome.result) << outcome.errorText().toStdString();
    const QJsonObject request = server.frames[0].json().value("request").toObject();
    EXPECT_TRUE(request.value("enable_auto_lang").toBool());
    // These are the fields that the streaming test above expects in its request. The one-shot
    // request must not carry them over.
    for (const char* absent : {"enable_lid", "enable_nonstream", "ssd_version", "corpus"})
        EXPECT_FALSE(request.contains(absent)) << absent;
    EXPECT_FALSE(server.socket.handshakes()[0].request.hasRawHeader("X-Api-Resource-Id"));
    EXPECT_EQ(pauses(clock, 25ms), 0);
    // 12800 bytes make two pieces of 6400, so the upload was still cut up although no pause was
    // taken.
    EXPECT_EQ(server.audioFrames().size(), 2);
}

// Covers the edges of the cutting: exactly one piece, one byte more, and no samples.
TEST(DoubaoStream, PieceCountFollowsTheSampleBytes)
{
    struct Case {
        qsizetype bytes;
        QList<qint32> sequences;
    };
    // 6400 bytes fill one piece, which is itself marked last as -2, with no empty frame after it.
    // 6401 bytes give 2 and -3. Zero bytes still need one frame marked last, because that mark
    // tells the server that the audio has ended.
    for (const Case& c : std::vector<Case> {{6400, {-2}}, {6401, {2, -3}}, {0, {-2}}}) {
        SCOPED_TRACE(c.bytes);
        doubaopeer::Server server;
        server.onAudio = atTheEnd({Action::binary(doubaopeer::result(QStringLiteral("嗯"), true))});
        FastClock clock(50);
        const TranscriptionOutcome outcome = transcribe(server, clock, wavfixtures::samples(c.bytes));
        ASSERT_TRUE(outcome.result) << outcome.errorText().toStdString();
        QList<qint32> sequences;
        for (const ClientFrame& frame : server.audioFrames())
            sequences << frame.sequence;
        EXPECT_EQ(sequences, c.sequences);
        // The detail counts pieces that hold samples. An empty recording therefore reports
        // chunks=0 although one audio frame was sent.
        EXPECT_EQ(outcome.detailOf("stream_upload_audio"), QStringLiteral("chunks=%1").arg(c.bytes == 0 ? 0 : c.sequences.size()));
        if (c.bytes == 0) {
            EXPECT_EQ(server.audioFrames()[0].size, 32);
        }
    }
}

// The rule is that a text once received is not lost to a shorter or empty one that follows, and
// that a final frame ends the wait only when there is some text to return.
TEST(DoubaoStream, KeepsTheLongestTextAndFallsBackToItAtTheDeadline)
{
    struct Case {
        const char* name;
        LoopbackWebSocketScript atEnd;
        QString transcript;
        std::optional<QString> detail;
    };
    // Traced: the four characters of the first partial beat the two of the final text. An empty
    // final frame returns the partial before it. An empty final frame with nothing before it does
    // not end the call, so the next one supplies the text. Without a final frame the deadline ends
    // the wait, and the longer of the two partials is returned with the fallback detail.
    const std::vector<Case> cases = {
        {"a shorter final text",
         {Action::binary(doubaopeer::result(QStringLiteral("一二三四"))), Action::binary(doubaopeer::result(QStringLiteral("一二"), true))},
         QStringLiteral("一二三四"), std::nullopt},
        {"a final frame without text",
         {Action::binary(doubaopeer::result(QStringLiteral("早上好"))), Action::binary(doubaopeer::result(QString(), true))},
         QStringLiteral("早上好"), std::nullopt},
        {"a final frame before any text waits for more",
         {Action::binary(doubaopeer::result(QString(), true)), Action::binary(doubaopeer::result(QStringLiteral("晚安"), true))},
         QStringLiteral("晚安"), std::nullopt},
        {"no final frame",
         {Action::binary(doubaopeer::result(QStringLiteral("部分"))), Action::binary(doubaopeer::result(QStringLiteral("部分文字")))},
         QStringLiteral("部分文字"), QStringLiteral("fallback=latest_partial")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doubaopeer::Server server;
        server.onAudio = atTheEnd(c.atEnd);
        FastClock clock(100);
        // 3200 bytes fit in one piece, so the single audio frame sets off the whole script.
        const TranscriptionOutcome outcome = transcribe(server, clock, wavfixtures::samples(3200));
        ASSERT_TRUE(outcome.result) << outcome.errorText().toStdString();
        EXPECT_EQ(outcome.result->transcript, c.transcript);
        EXPECT_EQ(outcome.detailOf("wait_for_stream_result"), c.detail);
        expectClosedWithGoingAway(server);
    }
}

// The error text depends on how far the call got and on who ended it, while the client's own close
// code stays the same.
TEST(DoubaoStream, FailuresEndTheCallAndCloseWithGoingAway)
{
    struct Case {
        const char* name;
        LoopbackWebSocketScript onInitial;
        LoopbackWebSocketScript atEnd;
        QString message;
    };
    // An empty result that is not final accepts the initial request. The case that leaves this
    // answer out ends with a connection error and not with the timeout text used after the upload.
    const LoopbackWebSocketScript accepted = {Action::binary(doubaopeer::result(QString()))};
    // A message in an error frame is shown as it is, and a code without a message is put into a
    // fixed sentence. The last case differs from the deadline fallback: when the server closes the
    // connection, the partial text received before is not returned and the call fails.
    const std::vector<Case> cases = {
        {"error answer to the initial request", {Action::binary(doubaopeer::error(45000001, {{"message", "invalid resource"}}))}, {},
         QStringLiteral("语音转写失败：invalid resource")},
        {"error frame with a code only", accepted, {Action::binary(doubaopeer::error(55000031))},
         QStringLiteral("语音转写失败：豆包流式语音识别返回错误码 55000031。")},
        {"malformed frame", accepted, {Action::binary(QByteArray("\x11\x90", 2))},
         QStringLiteral("语音转写失败：豆包流式语音识别返回了无效包头。")},
        {"silence after the upload", accepted, {}, QStringLiteral("语音转写失败：豆包流式语音识别超时。")},
        {"silence after the initial request", {}, {}, QStringLiteral("连接失败")},
        {"closed after a partial text", accepted,
         {Action::binary(doubaopeer::result(QStringLiteral("半句"))), Action::close(QWebSocketProtocol::CloseCodeNormal)},
         QStringLiteral("连接失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doubaopeer::Server server;
        server.onInitial = c.onInitial;
        server.onAudio = atTheEnd(c.atEnd);
        FastClock clock(100);
        const TranscriptionOutcome outcome = transcribe(server, clock, wavfixtures::samples(3200));
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.errorText(), c.message);
        ASSERT_TRUE(server.socket.waitForDisconnect(0));
        // When the server starts the close, the client's code is not its own choice, so it is not
        // checked. The empty test has to come first because last() needs a non-empty list.
        if (c.atEnd.isEmpty() || c.atEnd.last().kind != Action::Kind::Close) {
            EXPECT_EQ(server.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
        }
    }
}

// The run's cancel while the service has not answered the upload: the socket closes with
// "going away" at once and the call ends as cancelled. The clock never lets a deadline
// pass, so only the cancel can end the call.
TEST(DoubaoStream, ACancelClosesTheSocketAndEndsAsCancelled)
{
    doubaopeer::Server server;
    const std::shared_ptr<CancellationToken> cancellation = CancellationToken::make();
    // The cancel is issued from the server's handler once the last audio frame has arrived, which
    // fixes the moment: the upload is through and the call has nothing left but to wait for a
    // result. The token is captured by value so that the handler shares ownership of it.
    server.onAudio = [cancellation](const ClientFrame& frame) {
        if (frame.isLastAudio())
            cancellation->cancel();
        return LoopbackWebSocketScript {};
    };
    HeldClock clock;
    QTemporaryDir dir;
    const QString path = dir.filePath("voice.wav");
    const QByteArray samples = wavfixtures::samples(3200);
    wavfixtures::write(path, wavfixtures::header(quint32(samples.size())) + samples);
    // The one-shot mode sends its pieces without a pause on the clock.
    const TranscriptionSettings settings
        = streamingSettings(TranscriptionProvider::doubaoOneShot, server.socket.url("/api/v3/sauc/bigmodel_nostream"));
    SpeechServices services = servicesWith(clock);
    services.cancellation = cancellation;
    // Shared between the test and the coroutine. If the wait below fails, the test returns while
    // the coroutine may still be suspended, and its later write still finds a live object. The
    // optional stays empty until the call has ended, so a value in it is the sign of completion.
    auto outcome = std::make_shared<std::optional<TranscriptionOutcome>>();
    // The lambda captures nothing and takes its arguments by value, because parameters are kept in
    // the coroutine frame across suspensions, while captures would belong to the lambda object.
    const auto transcribeInto = [](TranscriptionSettings settings, QString path, SpeechServices services,
                                   std::shared_ptr<std::optional<TranscriptionOutcome>> into) -> QCoro::Task<> {
        TranscriptionOutcome result;
        try {
            result.result = co_await SpeechTranscriptionService::transcribe(settings, path, std::nullopt, services);
        } catch (...) {
            // Nobody awaits this task, so an exception is stored in the outcome for the test to
            // inspect.
            result.error = std::current_exception();
        }
        *into = result;
    };
    // The task starts running here and its handle is dropped. Completion is observed through the
    // shared outcome.
    transcribeInto(settings, path, services, outcome);
    ASSERT_TRUE(waitUntil([&] { return outcome->has_value(); }, 20s)) << "only a deadline could have ended it";
    EXPECT_FALSE((*outcome)->result);
    // Checks the kind of the error, so that a connection or timeout failure caused by the closed
    // socket cannot pass as a cancel.
    EXPECT_EQ(speechInputErrorKind((*outcome)->error), SpeechInputError::Kind::cancelled)
        << (*outcome)->errorText().toStdString();
    expectClosedWithGoingAway(server);
}

// The key is sent as a header of the handshake, so the refusal has to come before a connection is
// opened.
TEST(DoubaoStream, NeverSendsTheKeyOverPlainWebSocketsToAnotherHost)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("voice.wav");
    // A valid recording, so that the URL is the one thing left to refuse.
    wavfixtures::write(path, wavfixtures::header(640) + wavfixtures::samples(640));
    const TranscriptionSettings settings = streamingSettings(
        TranscriptionProvider::doubaoStream, QUrl(QStringLiteral("ws://openspeech.example.com/api/v3/sauc/bigmodel_async")));
    FastClock clock(50);
    expectRefusedAsInsecure(TranscriptionOutcome::of(SpeechTranscriptionService::transcribeDoubaoStream(
                                path, "volc-key", std::nullopt, settings, servicesWith(clock))),
                            TranscriptionProvider::doubaoStream);
}
