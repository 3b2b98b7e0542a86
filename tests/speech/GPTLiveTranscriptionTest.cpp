/*
 * Runs the GPT live transcription of a recorded file against a scripted realtime server and checks
 * the messages sent, the stages reported and the text or error returned. The server answers the
 * session update with onUpdate and the commit with afterCommit, so a test fills these before it
 * calls transcribeWith(). The expected order on the wire is session update, audio chunks, commit,
 * and then a wait for the completed item or the deadline. Sizes in these tests count twice: as 16
 * kHz samples in the file and as the 24 kHz samples that are uploaded.
 */
#include "speech/providers/GPTLiveTranscription.h"

#include "support/FastClock.h"
#include "RealtimePeer.h"
#include "StreamingTestSupport.h"
#include "WavFixtures.h"
#include "speech/capture/AudioPayload.h"
#include "speech/SpeechTranscriptionError.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using Action = LoopbackWebSocketAction;

namespace {

using realtimepeer::completedType;
using realtimepeer::deltaType;
using RealtimeServer = realtimepeer::Server;

Action typed(const QString& type, QJsonObject fields = {})
{
    return realtimepeer::event(type, std::move(fields));
}

// Writes the samples to a temporary WAV file and runs one call on it. The url argument replaces
// the server's own address, which lets a test add a query or name another host while `realtime`
// still records what reaches it. The file is gone once this returns, so the outcome has to be
// complete by then.
TranscriptionOutcome transcribeWith(RealtimeServer& realtime, Clock& clock, const QByteArray& pcm16,
                   std::optional<SpeechTranscriptionContext> context = std::nullopt, std::optional<QUrl> url = std::nullopt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("voice.wav");
    wavfixtures::write(path, wavfixtures::header(quint32(pcm16.size())) + pcm16);
    const TranscriptionSettings settings = streamingSettings(TranscriptionProvider::gptLiveTranscribe,
                                                             url.value_or(realtime.socket.url("/v1/realtime")),
                                                             QStringLiteral("gpt-4o-transcribe"));
    return TranscriptionOutcome::of(
        SpeechTranscriptionService::transcribeGPTLive(path, "sk-live", context, settings, servicesWith(clock)));
}

// An ASSERT in here leaves this helper alone and not the calling test. The close code is read
// after the disconnect because the close arrives asynchronously.
void expectClosedWithGoingAway(RealtimeServer& realtime)
{
    ASSERT_TRUE(realtime.socket.waitForDisconnect(0));
    EXPECT_EQ(realtime.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
}

// A message without an audio field decodes to an empty array, so a wrong message shows up as a
// failed comparison.
QByteArray decodedAudio(const QJsonObject& append)
{
    return QByteArray::fromBase64(append.value("audio").toString().toLatin1());
}

} // namespace

TEST(GPTLiveFile, UploadsTheResampledRecordingAndReturnsTheCompletedItem)
{
    RealtimeServer realtime;
    // The completed transcript replaces the delta received before it and is trimmed. The two are
    // not joined.
    realtime.afterCommit = {typed(deltaType, {{"delta", "你好"}}),
                            typed(completedType, {{"item_id", "item_1"}, {"transcript", "  你好，世界。 \n"}})};
    FastClock clock(50);
    // An odd sample count shows the rounding: 3201 * 1.5 = 4801.5, which becomes 4801 samples of
    // two bytes.
    const QByteArray pcm16 = wavfixtures::samples(6402);  // 3201 samples: 9602 bytes at 24 kHz
    SpeechTranscriptionContext context;
    context.debugSummary = QStringLiteral("terms=2 prompt=yes");
    // The query has to survive up to the handshake, where the whole URL is compared.
    const QUrl url = realtime.socket.url("/v1/realtime?intent=transcription");
    const TranscriptionOutcome run = transcribeWith(realtime, clock, pcm16, context, url);
    ASSERT_TRUE(run.result) << run.errorText().toStdString();
    EXPECT_EQ(run.result->transcript, "你好，世界。");
    EXPECT_EQ(run.stageNames(), QStringList({"read_audio_file", "transcription_context_prepared", "prepare_realtime_audio",
                                             "connect_and_update_session", "upload_audio_chunks", "commit_audio_buffer",
                                             "wait_for_transcription_result"}));
    const auto& stages = run.result->stages;
    // The first stage counts the whole file, header included: 44 + 6402 = 6446 bytes.
    EXPECT_EQ(stages[0].detail, QStringLiteral("bytes=%1").arg(44 + 6402));
    EXPECT_EQ(stages[1].durationMs, 0);
    // The debug summary is passed on unchanged here, without the provider prefix that the Doubao
    // stage puts in front.
    EXPECT_EQ(stages[1].detail, context.debugSummary);
    EXPECT_EQ(stages[2].detail, "pcm16Bytes=6402 pcm24Bytes=9602");
    // 9602 bytes are one chunk of 9600 and a rest of 2. At 24 kHz and 16 bits, 9600 bytes are 200
    // ms.
    EXPECT_EQ(stages[4].detail, "chunks=2");
    EXPECT_FALSE(stages[6].detail.has_value());

    ASSERT_EQ(realtime.socket.handshakes().size(), 1);
    EXPECT_EQ(realtime.socket.handshakes()[0].url, url);
    EXPECT_EQ(realtime.socket.handshakes()[0].header("Authorization"), "Bearer sk-live");

    const QList<QJsonObject> sent = realtime.sent();
    // One session update, two appends and one commit.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0], QJsonDocument::fromJson(R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-4o-transcribe","delay":"low"}}}}})").object());
    // The expected bytes come from the service's own resampler, so the comparisons below check how
    // its output is cut, ordered and encoded.
    const QByteArray pcm24 = SpeechTranscriptionService::resamplePCM16MonoTo24k(pcm16);
    EXPECT_EQ(sent[1].value("type").toString(), "input_audio_buffer.append");
    EXPECT_EQ(decodedAudio(sent[1]), pcm24.left(9600));
    EXPECT_EQ(decodedAudio(sent[2]), pcm24.mid(9600));
    EXPECT_EQ(sent[3], QJsonDocument::fromJson(R"({"type":"input_audio_buffer.commit"})").object());
    expectClosedWithGoingAway(realtime);
}

TEST(GPTLiveFile, ChunkCountFollowsTheResampledSize)
{
    // 6400 bytes are 3200 samples, resampled to 4800 samples or exactly 9600 bytes: one full chunk
    // and no empty one after it. Without samples nothing is appended.
    for (const auto& [pcm16Bytes, chunks] : std::vector<std::pair<int, int>>{{6400, 1}, {0, 0}}) {
        SCOPED_TRACE(pcm16Bytes);
        RealtimeServer realtime;
        realtime.afterCommit = {typed(completedType, {{"transcript", "ok"}})};
        FastClock clock(50);
        const TranscriptionOutcome run = transcribeWith(realtime, clock, wavfixtures::samples(pcm16Bytes));
        ASSERT_TRUE(run.result) << run.errorText().toStdString();
        // The upload is stage 3 here and stage 4 in the test above, because a run without a
        // context has no transcription_context_prepared stage.
        EXPECT_EQ(run.result->stages[3].detail, QStringLiteral("chunks=%1").arg(chunks));
        // The two extra messages are the session update and the commit. The commit is sent even
        // when there was no audio, so an empty recording makes two messages.
        ASSERT_EQ(realtime.sent().size(), chunks + 2);
        EXPECT_EQ(realtime.sent().last().value("type").toString(), "input_audio_buffer.commit");
    }
}

// An event that yields no usable text does not end the wait. Deltas are collected meanwhile as a
// substitute for a missing transcript.
TEST(GPTLiveFile, WaitsPastUnusableEventsForTheResult)
{
    struct Case {
        const char* name;
        LoopbackWebSocketScript afterCommit;
        QString transcript;
        std::optional<QString> lastDetail;
    };
    // In the first case the binary frame, the JSON array and the object without a type are
    // skipped, and the deltas join to one text that is trimmed at the ends alone. In the second
    // the blank transcript does not count as a result even though a delta exists, and the later
    // item wins over that delta. In the third the deadline returns the joined deltas and says so
    // in the stage detail.
    const std::vector<Case> cases = {
        {"completed without transcript joins the deltas",
         {typed(deltaType, {{"delta", " 今天"}}), Action::binary("\x01\x02"), Action::text("[1,2]"), Action::text("{\"no\":1}"),
          typed(deltaType, {{"delta", ""}}), typed(deltaType, {{"delta", "天气好 "}}), typed(completedType)},
         QStringLiteral("今天天气好"), std::nullopt},
        {"a blank completed item keeps waiting",
         {typed(deltaType, {{"delta", "先"}}), typed(completedType, {{"transcript", "  "}}),
          typed(completedType, {{"transcript", "后来"}})},
         QStringLiteral("后来"), std::nullopt},
        {"deltas without a completed item at the deadline",
         {typed(deltaType, {{"delta", "只有"}}), typed(deltaType, {{"delta", "片段 "}})}, QStringLiteral("只有片段"),
         QStringLiteral("fallback=assembled_delta")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealtimeServer realtime;
        realtime.afterCommit = c.afterCommit;
        FastClock clock(50);
        const TranscriptionOutcome run = transcribeWith(realtime, clock, wavfixtures::samples(640));
        ASSERT_TRUE(run.result) << run.errorText().toStdString();
        EXPECT_EQ(run.result->transcript, c.transcript);
        EXPECT_EQ(run.result->stages.last().name, "wait_for_transcription_result");
        EXPECT_EQ(run.result->stages.last().detail, c.lastDetail);
        expectClosedWithGoingAway(realtime);
    }
}

// Failures during set-up and after the commit have different default texts, and a message from the
// server takes precedence over either default.
TEST(GPTLiveFile, FailuresCarryTheirTextAndStillCloseWithGoingAway)
{
    struct Case {
        const char* name;
        LoopbackWebSocketScript onUpdate;
        LoopbackWebSocketScript afterCommit;
        QString message;
    };
    // The confirmation that lets a call go past set-up. session.created is not enough, as the
    // first case shows: it ends in the set-up timeout.
    const LoopbackWebSocketScript ready = {typed("session.updated")};
    // The server's text is read from the message inside the nested error object. The event with
    // just a code has no such object and gets the default set-up text.
    const std::vector<Case> cases = {
        {"no confirmation", {typed("session.created")}, {}, QStringLiteral("语音转写失败：GPT 实时转写会话初始化超时。")},
        {"set-up error with a message", {typed("error", {{"error", QJsonObject{{"message", "invalid model"}}}})}, {},
         QStringLiteral("语音转写失败：invalid model")},
        {"set-up error without one", {typed("error", {{"code", 3}})}, {},
         QStringLiteral("语音转写失败：GPT 实时转写会话初始化失败。")},
        {"failed item", ready,
         {typed("conversation.item.input_audio_transcription.failed", {{"error", QJsonObject{{"message", "audio too short"}}}})},
         QStringLiteral("语音转写失败：audio too short")},
        {"error without text", ready, {typed("error")}, QStringLiteral("语音转写失败：GPT live 语音转写失败。")},
        {"nothing at all", ready, {}, QStringLiteral("语音转写失败：GPT live 语音转写超时。")},
        {"server goes away", ready, {Action::close(QWebSocketProtocol::CloseCodeAbnormalDisconnection)},
         QStringLiteral("连接失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealtimeServer realtime;
        realtime.onUpdate = c.onUpdate;
        realtime.afterCommit = c.afterCommit;
        FastClock clock(50);
        const TranscriptionOutcome run = transcribeWith(realtime, clock, wavfixtures::samples(640));
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.errorText(), c.message);
        ASSERT_TRUE(realtime.socket.waitForDisconnect(0));
        // If the server closes first, the client's code is not checked. The empty test guards the
        // access to element 0.
        if (c.afterCommit.isEmpty() || c.afterCommit[0].kind != Action::Kind::Close) {
            EXPECT_EQ(realtime.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
        }
    }
}

// The key travels in the Authorization header of the handshake, so the call has to be refused
// before it connects.
TEST(GPTLiveFile, NeverSendsTheKeyOverPlainWebSocketsToAnotherHost)
{
    RealtimeServer realtime;
    FastClock clock(50);
    const TranscriptionOutcome run = transcribeWith(realtime, clock, wavfixtures::samples(640), std::nullopt,
                                   QUrl(QStringLiteral("ws://realtime.example.com/v1/realtime")));
    expectRefusedAsInsecure(run, TranscriptionProvider::gptLiveTranscribe);
    // The URL names another host, and the count shows that the call did not turn to the local
    // server instead.
    EXPECT_EQ(realtime.socket.connectionCount(), 0);
}
