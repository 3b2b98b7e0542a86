/*
 * Runs the transcript polishing service against a loopback HTTP server with scripted replies and
 * compares the text, the deltas handed on, the request sent and the log lines. A helper in the
 * fixture turns each outcome, whether result or exception, into one string, so success and failure
 * can be tabulated alike. The stream tests cover event parsing and failure texts, the preparation
 * test covers when a cached configuration is used, and the watchdog tests cover silence, total
 * time and cancellation. Timing tests choose their clock: a faster one, the system clock or one
 * whose sleeps are held.
 */
#include "LocalModelService.h"
#include "LogCapture.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMTransportError.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"
#include "llm/polishing/VoiceTranscriptPolishingError.h"
#include "platform/PrivateFiles.h"
#include "support/AwaitTask.h"
#include "support/FastClock.h"
#include "support/HeldClock.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

// Builds the JSON of one streamed event. With no finish reason the member is left out altogether,
// which differs from an explicit null; the field name decides whether the text counts as answer or
// as reasoning.
QByteArray chunk(const QString& content, const char* finish = nullptr, const char* field = "content")
{
    QJsonObject choice{{"delta", QJsonObject{{field, content}}}};
    if (finish)
        choice.insert("finish_reason", finish);
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

QByteArray reasoningChunk(const QString& text)
{
    return chunk(text, nullptr, "reasoning_content");
}

// An event stream whose connection stays open after the scripted chunks.
LoopbackHttpReply heldOpen(LoopbackHttpReply reply)
{
    reply.chunked = true;
    reply.omitFinalChunk = true;
    // The mark is 2 to the power of 40 bytes, far more than these scripts hold, so their chunks
    // all go out before the silence.
    reply.silentAfterBytes = qsizetype(1) << 40;
    return reply;
}

LoopbackHttpReply rawStream(const QByteArray& text)
{
    LoopbackHttpReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.chunked = true;
    // The bytes go out as a single chunk exactly as given, so a case controls line endings and
    // missing terminators, and several events can arrive together.
    reply.chunks = {text};
    return reply;
}

// The text is a parameter by value and so lives in the coroutine frame. The list is only pointed
// to and has to outlive the task.
QCoro::Task<> recordText(QStringList* into, QString text)
{
    into->append(text);
    co_return;
}

// A polish against a loopback service configured by text files. The watchdog tests run
// the clock five times faster than real time (the 3 s first-content wait passes in 600 ms).
struct PolishFixture : LocalModelService {
    FastClock clock;
    PolishingPreparationCache cache;
    QStringList deltas;
    QList<QStringList> prepared;
    // Stays -1 if the preparation handler never ran, which keeps that case apart from 0, a handler
    // that ran before any request.
    qsizetype requestsWhenPrepared = -1;

    explicit PolishFixture(double clockFactor = 1)
        : clock(clockFactor)
    {
    }
    // Built anew for each polish unless the test passes its own, so settings written between two
    // calls can take effect. It points to the clock and cache of the fixture and must not outlive
    // them.
    VoicePolishingRun run() { return VoicePolishingRun{configuration(), &clock, nullptr, nullptr, &cache}; }

    QCoro::Task<> onPrepared(QString system, QString user)
    {
        prepared.append({system, user});
        // Notes how many requests the server had seen at this moment, which fixes the order of
        // preparation and sending.
        requestsWhenPrepared = server.requestCount();
        co_return;
    }

    // The polished text, or "error: <text>" / "transport <code>" / "decoding" / "cancelled".
    QString polish(const QString& transcript, QStringList terms = {}, std::optional<VoicePolishingContext> context = {},
                   VoicePolishingRun* given = nullptr)
    {
        try {
            // Blocks until the polish is finished, so deltas, prepared prompts and log lines are
            // complete when the helper returns.
            PolishingResult r = awaitValue(VoiceTranscriptPolishingService::polish(
                given ? *given : run(), transcript, terms, context,
                [this](QString s, QString u) { return onPrepared(s, u); },
                [this](QString text) { return recordText(&deltas, text); }));
            // Set only on success; after a failure it still holds the result of an earlier call or
            // the default.
            last = r;
            return r.text;
        } catch (const VoiceTranscriptPolishingError& e) {
            return QStringLiteral("error: ") + e.errorDescription();
        } catch (const LLMTransportError& e) {
            return QStringLiteral("transport %1").arg(e.code());
        } catch (const LLMDecodingError&) {
            return QStringLiteral("decoding");
        } catch (const LLMCancelledError&) {
            return QStringLiteral("cancelled");
        }
    }
    PolishingResult last;
};

} // namespace

TEST(VoicePolishStream, PiecesThenDoneGiveTrimmedTextAndGrowingDeltas)
{
    PolishFixture f;
    f.server.enqueue(LoopbackHttpReply::sse({reasoningChunk("想"), chunk(" 你"), chunk("好 "), "[DONE]"}));
    LogCapture log;
    EXPECT_EQ(f.polish(QStringLiteral(" 你好\n")), QStringLiteral("你好"));
    // Each delta carries the whole text so far, not just the new piece, and is not trimmed. Only
    // the final text is, so " 你好 " ends as "你好".
    EXPECT_EQ(f.deltas, (QStringList{" 你", " 你好 "}));
    // The reasoning piece is not counted among the deltas.
    EXPECT_EQ(f.last.deltaCount, 2);
    EXPECT_TRUE(f.last.firstEventMs.has_value());
    EXPECT_TRUE(f.last.responseStartMs.has_value());

    ASSERT_EQ(f.server.requestCount(), 1);
    const auto& request = f.server.requests()[0];
    EXPECT_EQ(request.path(), QByteArray("/v1/chat/completions"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-local"));
    EXPECT_EQ(request.header("Accept"), QByteArray("text/event-stream, application/json"));
    const QJsonObject body = request.json();
    EXPECT_EQ(body.value("model"), QJsonValue("deepseek-flash"));
    EXPECT_EQ(body.value("thinking").toObject().value("type"), QJsonValue("disabled"));
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    ASSERT_EQ(f.prepared.size(), 1);
    // The handler saw no request yet: the prompts are handed over before anything is sent.
    EXPECT_EQ(f.requestsWhenPrepared, 0);
    EXPECT_EQ(messages[0]["content"].toString(), f.prepared[0][0]);
    EXPECT_EQ(messages[1]["content"].toString(), f.prepared[0][1]);
    // The transcript went in as " 你好\n" and stands in the prompt trimmed and quoted as a JSON
    // string.
    EXPECT_TRUE(f.prepared[0][1].endsWith("本次转写原文（JSON 字符串）：\n\"你好\""));

    const QStringList lines = log.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith("llm request begin scene=voiceTranscriptPolishing mode=stream provider=")) << lines.first().toStdString();
    // The limits in force when no cloud settings are given; the waits and margins in the watchdog
    // tests build on these numbers.
    EXPECT_TRUE(lines.first().contains(" timeoutSec=20 firstContentTimeoutMs=3000 streamInactivityTimeoutMs=3000 totalTimeoutMs=8000 "
                                       "reasoning=provider_default thinking=disabled "));
    EXPECT_TRUE(lines.first().contains(" contextTerms=0 historyCount=0 historyChars=0 "));
    EXPECT_TRUE(lines.first().contains(" historyStatus=not_attempted hotwordCount=0 configRevision=local promptDigest="));
    const QStringList completed = log.linesStartingWith("llm request completed scene=voiceTranscriptPolishing mode=stream ");
    ASSERT_EQ(completed.size(), 1);
    // The output length is taken after trimming: " 你好 " has four characters and is logged as 2.
    EXPECT_TRUE(completed[0].contains(" deltas=2 completionEvent=true outputChars=2 firstReasoningMs=")) << completed[0].toStdString();
    EXPECT_TRUE(completed[0].endsWith(" reasoningDeltas=1 reasoningChars=1"));
}

TEST(VoicePolishStream, LineFormsAndSkippedEvents)
{
    // A stream may end with [DONE] or with a finish reason of "stop"; either is enough. An
    // explicit null finish reason does not end it, two data lines are joined into one JSON text
    // before parsing, and a last line without its blank line still counts.
    const struct {
        const char* name;
        QByteArray stream;
        const char* transcript;
        const char* expected;
    } cases[] = {
        {"crlf", "data: " + chunk("你好") + "\r\n\r\ndata: [DONE]\r\n\r\n", "你好", "你好"},
        {"two data lines form one event", "data: {\"choices\":[{\"delta\":\r\ndata: {\"content\":\"好\"},\"finish_reason\":\"stop\"}]}\n\n",
         "好", "好"},
        {"unterminated last event", "data: " + chunk("好") + "\n\ndata: [DONE]", "好", "好"},
        {"comments and names ignored", ": ping\nevent: x\ndata: " + chunk("好", "stop") + "\n\n", "好", "好"},
        {"non-JSON event skipped", "data: ping\n\ndata: " + chunk("好") + "\n\ndata: [DONE]\n\n", "好", "好"},
        {"null finish reason goes on", "data: {\"choices\":[{\"delta\":{\"content\":\"好\"},\"finish_reason\":null}]}\n\ndata: [DONE]\n\n",
         "好", "好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolishFixture f;
        f.server.enqueue(rawStream(c.stream));
        LogCapture log;
        EXPECT_EQ(f.polish(QString::fromUtf8(c.transcript)), QString::fromUtf8(c.expected));
        if (QByteArray(c.name) == "non-JSON event skipped") {
            // The size is that of the data alone: "ping" is 4 bytes, without the field name before
            // it.
            EXPECT_EQ(log.linesStartingWith("polishingStream event skipped"),
                      QStringList{"polishingStream event skipped reason=invalid_json bytes=4"});
        }
    }
}

TEST(VoicePolishStream, FailuresGiveTheirTexts)
{
    // Text arrives, but neither [DONE] nor a finish reason follows. A plain close is not taken as
    // the end, so the partial text is refused.
    LoopbackHttpReply cutAfterText = LoopbackHttpReply::sse({chunk("好")});
    // Each piece holds 1,000,000 letters. Only the two together, with their JSON wrapping, pass
    // 2,000,000 bytes, so the size has to be added up over the stream.
    LoopbackHttpReply oversized = LoopbackHttpReply::sse({chunk(QString(1'000'000, QLatin1Char('a'))), chunk(QString(1'000'000, QLatin1Char('a')))});
    LoopbackHttpReply oversizedError = LoopbackHttpReply::text(500, QByteArray(2'000'001, 'x'));
    // A finish reason of "length" fails even when [DONE] follows. An answer of "3点" to the
    // transcript "好" brings in a number that was not spoken and is rejected, and an answer without
    // any content gets the same text. For plain JSON, an empty choices list decodes and then
    // counts as empty content, while a missing one is a decoding error.
    const struct {
        const char* name;
        LoopbackHttpReply reply;
        const char* expected;
    } cases[] = {
        {"error event", LoopbackHttpReply::sse({R"({"error":{"message":"quota"}})"}), "error: 润色请求失败：quota"},
        {"error event without message", LoopbackHttpReply::sse({R"({"error":{"code":1}})"}), "error: 润色请求失败：流式请求失败"},
        {"401 JSON", LoopbackHttpReply::json(401, {{"error", QJsonObject{{"message", "bad key"}}}}), "error: 润色请求失败：bad key"},
        {"503 HTML", LoopbackHttpReply::text(503, "<html>down</html>", "text/html"), "error: 润色请求失败：HTTP 503"},
        {"length", LoopbackHttpReply::sse({chunk("好", "length"), "[DONE]"}), "error: 润色响应未完整结束，已使用原始转写。"},
        {"content filter", LoopbackHttpReply::sse({chunk("好", "content_filter")}), "error: 润色响应未完整结束，已使用原始转写。"},
        {"close before the end", cutAfterText, "error: 润色响应未完整结束，已使用原始转写。"},
        {"changed number", LoopbackHttpReply::sse({chunk("3点"), "[DONE]"}), "error: 润色结果改变了关键内容，已使用原始转写。"},
        {"reasoning only", LoopbackHttpReply::sse({reasoningChunk("想"), "[DONE]"}), "error: 润色结果改变了关键内容，已使用原始转写。"},
        {"oversized stream", oversized, "error: 润色请求失败：响应超过大小限制"},
        {"oversized error body", oversizedError, "error: 润色请求失败：响应超过大小限制"},
        {"plain length", LoopbackHttpReply::json(200, {{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", "好"}}}, {"finish_reason", "length"}}}}}),
         "error: 润色响应未完整结束，已使用原始转写。"},
        {"plain without choices", LoopbackHttpReply::json(200, {{"choices", QJsonArray{}}}), "error: 润色结果改变了关键内容，已使用原始转写。"},
        {"plain not decodable", LoopbackHttpReply::json(200, {{"id", "x"}}), "decoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolishFixture f;
        f.server.enqueue(c.reply);
        LogCapture log;
        EXPECT_EQ(f.polish(QStringLiteral("好")), QString::fromUtf8(c.expected));
        const QStringList failed = log.linesStartingWith("llm request ended status=failed scene=voiceTranscriptPolishing mode=stream ");
        ASSERT_EQ(failed.size(), 1);
        // The log line ends with the same description the caller gets. The "error: " prefix is
        // added by the fixture and is stripped first; the bare word "decoding" is a label of the
        // fixture too, so that case is left out.
        if (QByteArray(c.expected).startsWith("error: ")) {
            EXPECT_TRUE(failed[0].endsWith(" error=" + QString::fromUtf8(c.expected).remove("error: "))) << failed[0].toStdString();
        }
    }
}

TEST(VoicePolishStream, PlainJsonGivesOneDelta)
{
    PolishFixture f;
    // The server answers a streaming request with one complete JSON body. It is accepted, and the
    // single delta is already trimmed, unlike the deltas of a real stream.
    f.server.enqueue(LoopbackHttpReply::json(200, {{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", " 你好。 "}}}, {"finish_reason", "stop"}}}}}));
    LogCapture log;
    EXPECT_EQ(f.polish(QStringLiteral("你好")), QStringLiteral("你好。"));
    EXPECT_EQ(f.deltas, QStringList{"你好。"});
    EXPECT_EQ(f.last.deltaCount, 1);
    // No event was ever received, so there is no time to report for the first one.
    EXPECT_FALSE(f.last.firstEventMs.has_value());
    EXPECT_EQ(log.linesStartingWith("llm request completed scene=voiceTranscriptPolishing mode=stream-compatible-json ").size(), 1);
}

TEST(VoicePolishStream, DoneEndsTheReadWhileThePeerHoldsTheConnection)
{
    PolishFixture f;
    // The end of the connection never comes. A reader that waited for it after [DONE] would run
    // into the inactivity limit and lose a finished answer.
    f.server.enqueue(heldOpen(LoopbackHttpReply::sse({chunk("好"), "[DONE]"})));
    EXPECT_EQ(f.polish(QStringLiteral("好")), QStringLiteral("好"));
}

TEST(VoicePolishStream, EmptyTranscriptSendsNothing)
{
    PolishFixture f;
    LogCapture log;
    // Nothing is left after trimming, so the call returns before preparing prompts, sending a
    // request or logging.
    EXPECT_EQ(f.polish(QStringLiteral(" \n ")), QString());
    EXPECT_EQ(f.last.deltaCount, 0);
    EXPECT_EQ(f.server.requestCount(), 0);
    EXPECT_TRUE(f.prepared.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(VoicePolishStream, ContextTermsAreFilteredWithoutAContext)
{
    PolishFixture f;
    f.server.enqueue(LoopbackHttpReply::sse({chunk("好"), "[DONE]"}));
    QStringList terms;
    // Every eighth entry has the form "token=…", five of the 40: 7, 15, 23, 31 and 39.
    for (int i = 0; i < 40; ++i)
        terms.append(i % 8 == 7 ? QStringLiteral("token=%1").arg(i) : QStringLiteral("T%1").arg(i));
    LogCapture log;
    EXPECT_EQ(f.polish(QStringLiteral("好"), terms), QStringLiteral("好"));
    EXPECT_TRUE(log.lines().first().contains(" contextTerms=32 historyCount=0 historyChars=0 ")) << log.lines().first().toStdString();
    ASSERT_EQ(f.prepared.size(), 1);
    // Entries are filtered first and then limited to 32. Among indices 0 to 35 four are dropped,
    // which leaves exactly 32 and makes T35 the last. Limiting first would leave only 28.
    EXPECT_TRUE(f.prepared[0][1].contains("\"T34\",\"T35\"]"));
    EXPECT_FALSE(f.prepared[0][1].contains("token="));
}

TEST(VoicePolishPreparation, CachedSnapshotIsUsedOnlyForTheSameRevision)
{
    PolishFixture f;
    ZenuCloudSnapshot cloud;
    cloud.revision = 7;
    f.store.replace(cloud);
    f.writeSetting("voice-transcript-polishing-model.txt", "model-a");
    // Takes the snapshot while the settings file names model-a, under revision 7.
    awaitValue(f.cache.warmup(f.configuration()));
    ASSERT_TRUE(f.cache.snapshot());
    EXPECT_EQ(f.cache.snapshot()->configurationRevision, 7);
    f.writeSetting("voice-transcript-polishing-model.txt", "model-b");

    // Polishes once and returns the model named in the request that reached the server, which
    // tells the cached configuration from a fresh one.
    const auto modelSent = [&f] {
        f.server.enqueue(LoopbackHttpReply::sse({chunk("好"), "[DONE]"}));
        EXPECT_EQ(f.polish(QStringLiteral("好")), QStringLiteral("好"));
        return f.server.requests().last().json().value("model").toString();
    };
    EXPECT_EQ(modelSent(), "model-a");
    // The revision no longer matches the cached 7, so the configuration is read anew and the
    // file's model-b appears.
    cloud.revision = 8;
    f.store.replace(cloud);
    EXPECT_EQ(modelSent(), "model-b");
    // An absent revision does not match the cached 7 either, so the cache stays unused.
    f.store.replace(std::optional<ZenuCloudSnapshot>());
    EXPECT_EQ(modelSent(), "model-b");

    // Without any cloud document both revisions are absent: the cached one serves.
    awaitValue(f.cache.warmup(f.configuration()));
    // The second warmup took in model-b, so this later change goes unnoticed as long as both
    // revisions are absent.
    f.writeSetting("voice-transcript-polishing-model.txt", "model-c");
    EXPECT_EQ(modelSent(), "model-b");
}

TEST(VoicePolishWatchdog, EachSilenceEndsWithItsTimeOut)
{
    // The error tells how far the request got: no response at all, a response without content, or
    // content that stopped. Reasoning does not count as content, so that case ends in the same
    // text as a bare response head, and its time to first content stays at -1.
    const struct {
        const char* name;
        LoopbackHttpReply reply;
        const char* expected;
        bool ttftUnset;
    } cases[] = {
        {"silent", LoopbackHttpReply::silence(), "error: 润色连接等待超时，已使用原始转写。", true},
        {"head only", heldOpen(LoopbackHttpReply::sse({})), "error: 润色已连接但正文等待超时，已使用原始转写。", true},
        {"reasoning only", heldOpen(LoopbackHttpReply::sse({reasoningChunk("想"), reasoningChunk("想")}, 20ms)),
         "error: 润色已连接但正文等待超时，已使用原始转写。", true},
        {"content then silence", heldOpen(LoopbackHttpReply::sse({chunk("好")})), "error: 润色输出中断，已使用原始转写。", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Five times real speed, so a wait of 3,000 ms is over after 600 ms.
        PolishFixture f(5);
        f.server.enqueue(c.reply);
        LogCapture log;
        EXPECT_EQ(f.polish(QStringLiteral("好")), QString::fromUtf8(c.expected));
        const QStringList failed = log.linesStartingWith("llm request ended status=failed");
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0].contains(" ttftMs=-1 "), c.ttftUnset) << failed[0].toStdString();
    }
}

TEST(VoicePolishWatchdog, SteadyFlowEndsAtTheTotalLimit)
{
    PolishFixture f(5);
    QList<QByteArray> pieces;
    // There must be more pieces than the total limit can use up. 200 pieces at 20 ms last 4 s, or
    // 20 s on the fast clock, well past the limit of 8 s, so the flow does not stop first and end
    // as a stall.
    for (int i = 0; i < 200; ++i)
        pieces.append(chunk("好"));
    // A piece every 20 ms of real time is 100 ms of the fast clock: steady, never stalled.
    f.server.enqueue(heldOpen(LoopbackHttpReply::sse(pieces, 20ms)));
    EXPECT_EQ(f.polish(QStringLiteral("好")), QStringLiteral("error: 润色总耗时超限，已使用原始转写。"));
}

TEST(VoicePolishWatchdog, ReaderFirstEndsTheWatchdogWithoutError)
{
    PolishFixture f(5);
    f.server.enqueue(LoopbackHttpReply::sse({chunk("好"), "[DONE]"}));
    LogCapture log;
    EXPECT_EQ(f.polish(QStringLiteral("好")), QStringLiteral("好"));
    // At least one sleep shows that the watchdog was running, so the missing failure line below
    // means it ended quietly and not that it never started.
    EXPECT_GE(f.clock.sleeps().size(), 1);
    EXPECT_TRUE(log.linesStartingWith("llm request ended").isEmpty());
}

TEST(VoicePolishWatchdog, RealTimeSilenceTimesOutAfterTheFirstContentWait)
{
    PolishFixture f;
    ZenuCloudSnapshot cloud;
    cloud.settings = ZenuCloudSettings{};
    // Shortens the default of 3,000 ms, since this case waits in real time.
    cloud.settings->voiceTranscriptPolishingFirstContentTimeoutMs = 300;
    f.store.replace(cloud);
    f.server.enqueue(LoopbackHttpReply::silence());
    VoicePolishingRun run = f.run();
    // Replaces the fixture's clock, so the time-out is also exercised on the system clock.
    run.clock = &Clock::system();
    EXPECT_EQ(f.polish(QStringLiteral("好"), {}, std::nullopt, &run), QStringLiteral("error: 润色连接等待超时，已使用原始转写。"));
}

TEST(VoicePolishWatchdog, CallerCancellationEndsBothWithTheCancellationError)
{
    PolishFixture f;
    f.server.enqueue(LoopbackHttpReply::silence());
    VoicePolishingRun run = f.run();
    run.cancellation = CancellationToken::make();
    // Fires long before the first-content limit of 3 s, so cancellation is what ends the call. The
    // lambda keeps its own copy of the token, which therefore still exists when the timer fires.
    QTimer::singleShot(20, run.cancellation.get(), [token = run.cancellation] { token->cancel(); });
    LogCapture log;
    EXPECT_EQ(f.polish(QStringLiteral("好"), {}, std::nullopt, &run), QStringLiteral("cancelled"));
    // The caller gets the cancellation error, not a time-out text, while the log still records one
    // failed request.
    EXPECT_EQ(log.linesStartingWith("llm request ended status=failed").size(), 1);
}

// The call awaits its watchdog, and a finished answer ends the watchdog's check at once:
// the polish returns while the watchdog's sleep is still running.
TEST(VoicePolishWatchdog, TheAnswerEndsTheWatchdogWithoutWaitingOutItsSleep)
{
    PolishFixture f;
    f.server.enqueue(LoopbackHttpReply::sse({chunk("好"), "[DONE]"}));
    // A sleep on this clock does not finish until release() is called, so the polish can only
    // return if it does not wait for the watchdog's sleep.
    HeldClock held;
    VoicePolishingRun run = f.run();
    run.clock = &held;
    // Shared with the coroutine, which could still be running if the wait below gave up and the
    // test went on.
    auto text = std::make_shared<std::optional<QString>>();
    // Everything the coroutine needs comes in as a parameter and is kept in its frame. Captures
    // would stay in the lambda object instead and be tied to its lifetime.
    const auto polishInto = [](VoicePolishingRun run, std::shared_ptr<std::optional<QString>> into) -> QCoro::Task<> {
        try {
            const PolishingResult result = co_await VoiceTranscriptPolishingService::polish(run, QStringLiteral("好"), {}, std::nullopt, {}, {});
            *into = result.text;
        } catch (...) {
            *into = QStringLiteral("<failed>");
        }
    };
    // Not awaited: the task starts at once and runs on through the event loop while the test
    // watches the shared result.
    polishInto(run, text);
    EXPECT_TRUE(waitUntil([&] { return text->has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(text->value_or(QStringLiteral("<none>")), QStringLiteral("好"));
    // Confirms that the watchdog really was sleeping; otherwise an early return would prove
    // nothing.
    EXPECT_GE(held.sleeps, 1);
    held.release();
    // The condition is never true, so this simply gives the released sleep 20 ms to unwind before
    // the local clock is destroyed.
    waitUntil([] { return false; }, std::chrono::milliseconds(20));
}

// Three deltas arrive in one piece; the handler of the first suspends past the stream's
// inactivity limit. The watchdog's stall wins, and the buffered deltas after it are never
// handed on: the caller already falls back to the transcript.
TEST(VoicePolishWatchdog, BufferedDeltasAreNotAppliedAfterTheWatchdogWins)
{
    PolishFixture f;
    ZenuCloudSnapshot cloud;
    cloud.settings = ZenuCloudSettings{};
    // Far below the 800 ms for which the handler suspends, so the limit passes while the first
    // delta is still being handled.
    cloud.settings->voiceTranscriptPolishingStreamInactivityTimeoutMs = 100;
    f.store.replace(cloud);
    // All three events go out in one chunk and the connection stays open, so the failure can come
    // neither from a late piece nor from a close.
    f.server.enqueue(heldOpen(rawStream("data: " + chunk("你") + "\n\ndata: " + chunk("好") + "\n\ndata: " + chunk("吗") + "\n\n")));
    VoicePolishingRun run = f.run();
    run.clock = &Clock::system();
    QStringList handed;
    const auto slowHandler = [](QStringList* into, QString text) -> QCoro::Task<> {
        // Recorded before the suspension, so each delta that is handed on leaves a trace even if
        // its handler never resumes.
        into->append(text);
        co_await QCoro::sleepFor(std::chrono::milliseconds(800));
    };
    QString outcome;
    try {
        awaitValue(VoiceTranscriptPolishingService::polish(run, QStringLiteral("你好吗"), {}, std::nullopt, {},
            [&handed, slowHandler](QString text) { return slowHandler(&handed, text); }));
        outcome = QStringLiteral("polished");
    } catch (const VoiceTranscriptPolishingError& error) {
        outcome = error.errorDescription();
    }
    EXPECT_EQ(outcome, VoiceTranscriptPolishingError(VoiceTranscriptPolishingError::Case::streamStalled).errorDescription());
    // Deltas are cumulative, so handing on the rest would have added "你好" and "你好吗".
    EXPECT_EQ(handed, QStringList {QStringLiteral("你")});
}

TEST(VoicePolishConfiguration, MissingKeyAndPlainHttpElsewhereSendNothing)
{
    PolishFixture f;
    // A key in the environment would stand in for the missing file, and the first expectation
    // could not hold.
    if (qEnvironmentVariableIsSet("OPENAI_API_KEY"))
        GTEST_SKIP() << "a key is set in the environment";
    QFile::remove(f.root.orvaneFolder() + "/openai-api-key.txt");
    EXPECT_EQ(f.polish(QStringLiteral("好")), QStringLiteral("error: 没有配置润色所需的 API Key，已使用原始转写。"));
    // The key is put back first, so that the next refusal is due to the address alone.
    f.writeSetting("openai-api-key.txt", "sk-local");
    f.writeSetting("openai-base-url.txt", "http://example.com");
    EXPECT_TRUE(f.polish(QStringLiteral("好")).startsWith("error: 润色请求失败：模型服务地址必须使用 HTTPS"));
    // Both refusals come from checking the configuration, before any connection to the server.
    EXPECT_EQ(f.server.requestCount(), 0);
}
