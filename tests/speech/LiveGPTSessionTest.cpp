/*
 * Runs LiveGPTSession against a scripted realtime server and checks how transcription events
 * become previews, a final text or a failure. The session sends session.update, appends the
 * growing recording as audio, and commits it after the stop; the server's scripts answer at the
 * update, the first append and the commit. Text is gathered per item, and finish() returns it once
 * the items are complete, or nothing on an error, a cancel or its deadline. The fixture owns the
 * server, log and clock, so it outlives its sessions by waiting for them in TearDown().
 */
#include "speech/providers/LiveGPTSession.h"

#include "support/AwaitTask.h"
#include "support/CapturedLog.h"
#include "support/FastClock.h"
#include "RealtimePeer.h"
#include "SessionRelease.h"
#include "StreamingTestSupport.h"
#include "WavFixtures.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using Action = LoopbackWebSocketAction;

namespace {

using RealtimeServer = realtimepeer::Server;

Action typed(const QString& type, QJsonObject fields = {})
{
    return realtimepeer::event(type, std::move(fields));
}

Action delta(const char* item, const char* text)
{
    // Deltas add to the text of the item they name: "你好" and then "，世界" for item a give "你好，世界".
    return typed("conversation.item.input_audio_transcription.delta", {{"item_id", item}, {"delta", text}});
}

Action completed(const char* item, std::optional<const char*> transcript)
{
    QJsonObject fields {{"item_id", item}};
    // Without a transcript the field is left out altogether, which makes the session keep the text
    // gathered from the deltas. A transcript that is given replaces that text.
    if (transcript)
        fields.insert("transcript", *transcript);
    return typed("conversation.item.input_audio_transcription.completed", fields);
}

struct LiveGPTTest : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("voice-input.wav");
    RealtimeServer realtime;
    CapturedLog log;
    // At 20 times real speed, the 12 s that finish() allows take about 0.6 s.
    FastClock clock {20};
    QStringList previews;
    std::vector<std::weak_ptr<LiveGPTSession>> sessions;

    void TearDown() override
    {
        // The test body has returned by now, so a session still alive is held by its own pending
        // work. That work uses the members here, which are destroyed after this wait.
        EXPECT_TRUE(waitUntil([&] { return std::all_of(sessions.begin(), sessions.end(), [](const auto& s) { return s.expired(); }); }));
    }

    std::shared_ptr<LiveGPTSession> makeSession()
    {
        const TranscriptionSettings settings = streamingSettings(TranscriptionProvider::gptLiveTranscribe,
                                                                 realtime.socket.url("/v1/realtime"));
        auto session = LiveGPTSession::create(path, QStringLiteral("sk-live"), settings,
                                              [this](const QString& preview) { previews << preview; },
                                              servicesWith(clock), &log.logger());
        sessions.push_back(session);
        return session;
    }

    std::optional<ProviderTranscriptionResult> finish(const std::shared_ptr<LiveGPTSession>& session)
    {
        return awaitValue(session->finish());
    }
};

} // namespace

TEST_F(LiveGPTTest, StreamsTheGrowingRecordingAndReturnsTheCompletedItems)
{
    realtime.onFirstAppend = {delta("a", "你好")};
    // Item a completes without a transcript and keeps its deltas. Item c is blank and adds
    // nothing, and the transcript of item b loses its leading space before it replaces "第二句".
    realtime.afterCommit = {delta("a", "，世界"), delta("b", "第二"), completed("a", std::nullopt), delta("b", "句"),
                            completed("c", "   "), completed("b", " 第二句。")};
    const QByteArray audio = wavfixtures::samples(10 * 3201);
    auto session = makeSession();
    session->start();
    {
        wavfixtures::Writer writer(path, audio, 3201, 5ms);
        ASSERT_TRUE(waitUntil([&] { return writer.done(); }));
    }
    session->requestStop();
    const auto result = finish(session);
    ASSERT_TRUE(result.has_value()) << log.lines().join('\n').toStdString();
    // The items are joined with one space, in the order a, b in which they first appeared.
    EXPECT_EQ(result->transcript, "你好，世界 第二句。");
    ASSERT_EQ(result->stages.size(), 1);
    EXPECT_EQ(result->stages[0].name, "live_stream_audio_and_result");
    EXPECT_EQ(result->stages[0].detail, "provider=gpt-live-transcribe");
    EXPECT_GE(result->stages[0].durationMs, 2000);

    // Everything written before the stop went out, whole samples only, before the commit.
    EXPECT_EQ(log.linesWith("liveStream uploaded"),
              QStringList("speechInput liveStream uploaded provider=gpt-live-transcribe bytes=32010"));
    const QStringList types = realtime.types();
    EXPECT_EQ(types.first(), "session.update");
    // The commit must come last and once, since audio appended after it would miss the
    // transcription.
    EXPECT_EQ(types.last(), "input_audio_buffer.commit");
    EXPECT_EQ(types.count("input_audio_buffer.commit"), 1);
    EXPECT_EQ(log.linesWith("stopRequestedAt").size(), 1);
    EXPECT_EQ(realtime.socket.handshakes()[0].header("Authorization"), "Bearer sk-live");

    EXPECT_TRUE(session->hasRecognizedText());
    // The repeated entry comes from the completion of item a, which reports a preview although the
    // text is unchanged. The blank item c reports none.
    EXPECT_EQ(previews, QStringList({"你好", "你好，世界", "你好，世界 第二", "你好，世界 第二", "你好，世界 第二句",
                                     "你好，世界 第二句。"}));
    ASSERT_TRUE(realtime.socket.waitForDisconnect(0));
    EXPECT_EQ(realtime.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST_F(LiveGPTTest, WaitsForTheRecordersHeaderInsteadOfFailing)
{
    realtime.afterCommit = {completed("a", "好的")};
    auto session = makeSession();
    session->start();
    ASSERT_TRUE(realtime.socket.waitForMessages(1));
    // These 30 ms of real time are 600 ms on the session's clock, spent with no recording file at
    // all. The session has to keep waiting through them.
    waitUntil([] { return false; }, 30ms);
    {
        wavfixtures::Writer writer(path, wavfixtures::samples(6400), 6400, 20ms);
        ASSERT_TRUE(waitUntil([&] { return writer.done(); }));
    }
    session->requestStop();
    const auto result = finish(session);
    ASSERT_TRUE(result.has_value()) << log.lines().join('\n').toStdString();
    EXPECT_EQ(result->transcript, "好的");
}

TEST_F(LiveGPTTest, FailuresMakeFinishReturnNothing)
{
    // An empty onUpdate script leaves session.update unanswered. The failure then comes from the
    // upload side and is logged as an error, while the two later cases fail on a received event
    // and are logged as receiveFailed.
    struct Case {
        const char* name;
        LoopbackWebSocketScript onUpdate;
        LoopbackWebSocketScript afterCommit;
        QString logged;
    };
    const std::vector<Case> cases = {
        {"no confirmation", {}, {}, "speechInput liveStream error provider=gpt-live-transcribe message=GPT 实时转写会话初始化失败。"},
        {"failed item", {typed("session.updated")},
         {typed("conversation.item.input_audio_transcription.failed", {{"error", QJsonObject {{"message", "bad audio"}}}})},
         "speechInput liveStream receiveFailed provider=gpt-live-transcribe message=bad audio"},
        {"error without text", {typed("session.updated")}, {typed("error")},
         "speechInput liveStream receiveFailed provider=gpt-live-transcribe message=GPT 实时转写失败。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealtimeServer server;
        server.onUpdate = c.onUpdate;
        server.afterCommit = c.afterCommit;
        CapturedLog captured;
        // Fast, but the 20 s handshake allowance must still cover a loopback connection on a
        // loaded machine (at 100x it was 200 ms and sometimes ran out first).
        FastClock fast(20);
        // The recording is complete before the start, so the stop can follow at once. The two
        // later cases still need the commit to go out, as their failing event is sent in answer to
        // it.
        wavfixtures::write(path, wavfixtures::header() + wavfixtures::samples(640));
        auto session = LiveGPTSession::create(
            path, "k", streamingSettings(TranscriptionProvider::gptLiveTranscribe, server.socket.url("/v1/realtime")), {},
            servicesWith(fast), &captured.logger());
        session->start();
        session->requestStop();
        // The failure is awaited before finishing: finish() gives up at its own deadline, and
        // on a slow connection that could come before the failure it is meant to report.
        EXPECT_TRUE(waitUntil([&] { return !captured.linesWith(c.logged).isEmpty(); }, 10s))
            << captured.lines().join('\n').toStdString();
        EXPECT_FALSE(awaitValue(session->finish()).has_value());
        EXPECT_EQ(captured.linesWith(c.logged).size(), 1) << captured.lines().join('\n').toStdString();
        EXPECT_EQ(captured.linesWith("liveStream fallback").size(), 1);
        // The server, the log and the clock belong to this pass, so the session has to be released
        // before they are destroyed.
        EXPECT_TRUE(releaseSession(session));
        ASSERT_TRUE(server.socket.waitForDisconnect(0));
        EXPECT_EQ(server.socket.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
    }
}

TEST_F(LiveGPTTest, AnItemThatNeverCompletesRunsOutTheFinishDeadline)
{
    // Item b gets a delta but no completion. Although the text of item a is ready, finish() holds
    // out for b and then returns nothing instead of half a transcript.
    realtime.afterCommit = {completed("a", "前半"), delta("b", "后半")};
    wavfixtures::write(path, wavfixtures::header() + wavfixtures::samples(640));
    auto session = makeSession();
    session->start();
    const QDateTime before = clock.now();
    // There is no requestStop() before this, yet the replies that follow the commit do arrive, so
    // finish() brings about the stop itself.
    EXPECT_FALSE(finish(session).has_value());
    EXPECT_GE(before.msecsTo(clock.now()), 12000);
    // The count takes in the completed item a and leaves out the unfinished b.
    EXPECT_EQ(log.linesWith("liveStream fallback"),
              QStringList("speechInput liveStream fallback provider=gpt-live-transcribe segments=1"));
}

TEST_F(LiveGPTTest, CancelBeforeTheStartRunsNeverConnects)
{
    auto session = makeSession();
    session->start();
    // start() only schedules its work, and no event runs before this cancel, so the connection is
    // not opened.
    session->cancel();
    const QDateTime before = clock.now();
    EXPECT_FALSE(finish(session).has_value());
    EXPECT_LT(before.msecsTo(clock.now()), 12000);
    // This wait runs events for 50 ms so that a late connection would be counted below.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(realtime.socket.connectionCount(), 0);
}

TEST_F(LiveGPTTest, ASecondStopWritesNoSecondLine)
{
    auto session = makeSession();
    // A stop before start() takes effect at once, and stopRequested() reports it. The repeated
    // call leaves the state and the log as they are.
    session->requestStop();
    session->requestStop();
    EXPECT_TRUE(session->stopRequested());
    EXPECT_EQ(log.linesWith("speechInput liveGPT stopRequestedAt=").size(), 1);
    session->cancel();
}
