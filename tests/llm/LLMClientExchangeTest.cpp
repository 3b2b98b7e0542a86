/*
 * Exercises whole exchanges between LLMClient and a loopback server: streamed and plain answers,
 * the fallback between them, retries, timeouts, cancellation and chat completions. The fixture's
 * streamed(), plain() and chat() start a call, run() waits for it and turns the outcome into a
 * string, and the pieces delivered on the way collect in `pieces`. Replies must be queued before
 * the call, in the order the requests will arrive. The number of requests the server saw is the
 * main evidence for what was repeated and what was not.
 */
#include "support/AwaitTask.h"
#include "LogCapture.h"
#include "llm/client/LLMClient.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMTransportError.h"
#include "platform/simulated/SimulatedClock.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

namespace {

// The piece is taken by value so that the coroutine frame owns it. The list is only pointed to and
// must live until the call is over.
QCoro::Task<> appendPiece(QStringList* pieces, QString piece)
{
    pieces->append(piece);
    co_return;
}

LLMDeltaHandler collectInto(QStringList* pieces)
{
    // The lambda only forwards to a coroutine function and is not one itself. A coroutine lambda
    // would read its captures through the closure object, which may be gone by the time the body
    // runs.
    return [pieces](QString piece) { return appendPiece(pieces, std::move(piece)); };
}

// The text is pasted into the JSON as it stands, so the caller has to escape it: "lo\\n" in a test
// arrives as "lo" and a line break, and a bare quote would break the event.
QByteArray delta(const char* text)
{
    return QByteArray(R"({"type":"response.output_text.delta","delta":")") + text + "\"}";
}

// The output list is empty on purpose: the answer then has to come from the deltas.
const QByteArray completedEvent = R"({"type":"response.completed","response":{"status":"completed","output":[]}})";

// Carries a status, unlike the shortest accepted reply, so that a test can overwrite it with
// "incomplete".
QJsonObject plainReply(const QString& text)
{
    return {{"status", "completed"},
            {"output", QJsonArray{QJsonObject{{"type", "message"},
                                              {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", text}}}}}}}};
}

// A client call against a loopback service, with back-off sleeps on a simulated clock.
struct ExchangeFixture {
    LoopbackHttpServer server;
    SimulatedClock clock;
    LLMRuntime runtime;
    LLMEndpoint endpoint;
    QStringList pieces;
    LLMResponsesRequest payload{"gpt-test", {{"user", {{"input_text", "hello", std::nullopt}}}}, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt};

    ExchangeFixture()
    {
        // The runtime points at the fixture's own clock, so a copied or moved fixture would still
        // use the clock of the first one.
        runtime.clock = &clock;
        // A fixed value in place of a random one keeps the back-off delays the same on each run.
        runtime.jitterUnit = [] { return 0.5; };
        endpoint.scene = QStringLiteral("assistant");
        endpoint.apiKey = QStringLiteral("sk-test");
        // The endpoint is filled in by hand, without any configuration, so the /v1 has to be added
        // here.
        endpoint.baseURL = QUrl(server.baseUrl() + QStringLiteral("/v1"));
    }

    // The answer, or "error: <text the user sees>".
    QString run(QCoro::Task<QString>&& task)
    {
        // Exceptions other than these two types pass through. The test of incomplete replies
        // relies on that to recognise a decoding failure.
        try {
            return awaitValue(std::move(task));
        } catch (const LLMClientError& error) {
            return QStringLiteral("error: ") + error.errorDescription();
        } catch (const LLMCancelledError&) {
            return QStringLiteral("cancelled");
        }
    }
    QString streamed(double timeout = 5)
    {
        // Same client function as in plain(); only the fifth argument, which switches streaming
        // on, differs. Both pass a delta handler, so a test can also check that no piece was
        // delivered.
        return run(LLMClient::streamedOrPlain(runtime, endpoint, payload, timeout, true, std::nullopt, collectInto(&pieces)));
    }
    QString plain(double timeout = 5)
    {
        return run(LLMClient::streamedOrPlain(runtime, endpoint, payload, timeout, false, std::nullopt, collectInto(&pieces)));
    }
    QString chat(bool streaming, double timeout = 5)
    {
        // Unlike the other two calls, this one takes its model, timeout and prompts from the call
        // object. The system prompt, the earlier turn and the question make the three messages
        // that the tests count.
        LLMChatCall call;
        call.systemPrompt = QStringLiteral("sys");
        call.userPrompt = QStringLiteral("question");
        call.model = QStringLiteral("perplexity/sonar");
        call.timeout = timeout;
        call.streamingEnabled = streaming;
        call.conversation = {{"assistant", "earlier"}};
        call.onDelta = collectInto(&pieces);
        return run(LLMClient::chatCompletionResponse(runtime, endpoint, call));
    }
};

QByteArray chatChunk(const char* content, const char* finish = nullptr)
{
    QJsonObject choice{{"delta", QJsonObject{{"content", content}}}};
    // Left out unless asked for, because a finish reason marks the answer as complete even when no
    // [DONE] follows.
    if (finish)
        choice.insert("finish_reason", finish);
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(LLMClientStream, DeltasThenCompletionGiveOrderedPiecesAndTrimmedAnswer)
{
    ExchangeFixture f;
    // The pieces join to " Hello" and a line break. The handler gets them untouched, while the
    // final answer is trimmed to "Hello", five characters, which is the outputChars in the log.
    f.server.enqueue(LoopbackHttpReply::sse({delta(" Hel"), delta("lo\\n"), completedEvent}));
    LogCapture log;
    EXPECT_EQ(f.streamed(), QStringLiteral("Hello"));
    EXPECT_EQ(f.pieces, (QStringList{" Hel", "lo\n"}));

    ASSERT_EQ(f.server.requestCount(), 1);
    const auto& request = f.server.requests()[0];
    EXPECT_EQ(request.path(), QByteArray("/v1/responses"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-test"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("Accept"), QByteArray("text/event-stream, application/json"));
    EXPECT_EQ(request.json().value("stream"), QJsonValue(true));

    const QStringList lines = log.lines();
    // At least the begin line, the completion line and the diagnostics line, which comes last.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.first().startsWith("llm request begin scene=assistant mode=stream provider=127.0.0.1 host=127.0.0.1 "
                                         "model=gpt-test timeoutSec=5 bodyBytes="))
        << lines.first().toStdString();
    EXPECT_TRUE(lines.first().endsWith("keyScope=fallback baseScope=fallback configSource=local configRevision=0 "
                                       "reasoning=provider_default attempt=1/3"));
    // The simulated clock stands still, so the time to the first piece is 0. A value of -1 would
    // mean that no first piece was timed.
    EXPECT_EQ(log.linesStartingWith("llm request completed"),
              QStringList{"llm request completed scene=assistant mode=stream provider=127.0.0.1 host=127.0.0.1 model=gpt-test "
                          "ttftMs=0 totalMs=0 deltas=2 outputChars=5"});
    EXPECT_TRUE(lines.last().startsWith("llm response diagnostics scene=assistant summary={")) << lines.last().toStdString();
    EXPECT_TRUE(lines.last().contains(R"("contentType":"text\/event-stream")"));
}

TEST(LLMClientStream, StreamWithoutCompletionIsInterruptedAndNotRepeated)
{
    ExchangeFixture f;
    // All the text arrives and the body ends properly, but the completion event is missing. The
    // client cannot know that nothing was lost, so it reports an interruption, and as the user has
    // already seen text it does not ask again.
    f.server.enqueue(LoopbackHttpReply::sse({delta("all the text")}));
    LogCapture log;
    EXPECT_EQ(f.streamed(), QStringLiteral("error: 网络连接中断，回答可能不完整：未收到模型完成事件，请重试。"));
    EXPECT_EQ(f.pieces, QStringList{"all the text"});
    EXPECT_EQ(f.server.requestCount(), 1);
    EXPECT_EQ(log.linesStartingWith("llm request ended status=failed").size(), 1);
}

TEST(LLMClientStream, UnsupportedStreamingFallsBackToAPlainRequest)
{
    ExchangeFixture f;
    // On a streamed request a 404 is read as "this service cannot stream". Its message is not
    // shown, and a second request without the stream field follows.
    f.server.enqueue(LoopbackHttpReply::json(404, {{"error", QJsonObject{{"message", "no such route"}}}}));
    f.server.enqueue(LoopbackHttpReply::json(200, plainReply(" plain answer ")));
    LogCapture log;
    EXPECT_EQ(f.streamed(), QStringLiteral("plain answer"));
    // The answer of the fallback request reaches the caller only as the return value, not through
    // the delta handler.
    EXPECT_TRUE(f.pieces.isEmpty());
    ASSERT_EQ(f.server.requestCount(), 2);
    EXPECT_EQ(f.server.requests()[0].json().value("stream"), QJsonValue(true));
    EXPECT_FALSE(f.server.requests()[1].json().contains("stream"));
    EXPECT_EQ(log.linesStartingWith("llm stream fallback"), QStringList{"llm stream fallback reason=http_404"});
    // The fallback is a change of mode and does not count as a retry.
    EXPECT_TRUE(log.linesStartingWith("llm retry").isEmpty());
    EXPECT_EQ(log.linesStartingWith("llm request begin scene=assistant mode=nonstream").size(), 1);
}

TEST(LLMClientStream, PlainJsonAnswerToAStreamedRequest)
{
    ExchangeFixture f;
    f.server.enqueue(LoopbackHttpReply::text(200, QJsonDocument(plainReply(" whole ")).toJson(),
                                             "application/json; charset=utf-8"));
    LogCapture log;
    EXPECT_EQ(f.streamed(), QStringLiteral("whole"));
    // A service that ignores the stream field and sends plain JSON still feeds the handler: the
    // whole trimmed answer arrives as one piece.
    EXPECT_EQ(f.pieces, QStringList{"whole"});
    // This way of answering has its own mode name in the log, and ttftMs stays at -1 because no
    // delta was timed.
    EXPECT_EQ(log.linesStartingWith("llm request completed"),
              QStringList{"llm request completed scene=assistant mode=stream-compatible-json provider=127.0.0.1 "
                          "host=127.0.0.1 model=gpt-test ttftMs=-1 totalMs=0 outputChars=5"});
}

TEST(LLMClientStream, EventStreamContentTypeIsMatchedWithoutCase)
{
    ExchangeFixture f;
    auto reply = LoopbackHttpReply::sse({delta("x"), completedEvent});
    // Relies on sse() putting the content type first among its headers. Media type names ignore
    // case, and the charset parameter must not disturb the match either.
    reply.headers[0].second = "Text/Event-Stream; charset=UTF-8";
    f.server.enqueue(reply);
    EXPECT_EQ(f.streamed(), QStringLiteral("x"));
}

TEST(LLMClientStream, BreakAfterTextIsNeverRepeated)
{
    {
        ExchangeFixture f;
        auto broken = LoopbackHttpReply::sse({delta("partial")});
        // Leaves the chunked body without its closing chunk, so the reply breaks off after the
        // text.
        broken.omitFinalChunk = true;
        f.server.enqueue(broken);
        // Qt reports the missing end as a lost connection or as a clean end without the
        // completion event; either way the text already shown is not asked for again.
        const QString result = f.streamed();
        // Only the common lead is compared, since the detail after it depends on how the break was
        // reported.
        EXPECT_TRUE(result.startsWith("error: 网络连接中断，回答可能不完整：")) << result.toStdString();
        EXPECT_EQ(f.server.requestCount(), 1);
    }
}

TEST(LLMClientStream, BreakBeforeAnyTextIsRepeated)
{
    ExchangeFixture f;
    // Two connections close before any answer; the retry loop repeats each, and the third
    // request is answered. (A close right after the head is no fit here: Qt reports that
    // one as a clean end or as a lost connection depending on timing.)
    f.server.enqueue(LoopbackHttpReply::cut());
    f.server.enqueue(LoopbackHttpReply::cut());
    f.server.enqueue(LoopbackHttpReply::sse({delta("second try"), completedEvent}));
    // Three attempts are the limit, so the third is the last that could succeed; a third cut would
    // have ended in an error.
    EXPECT_EQ(f.streamed(), QStringLiteral("second try"));
    EXPECT_EQ(f.server.requestCount(), 3);
    // The failed attempts had delivered nothing, so repeating them shows no text twice.
    EXPECT_EQ(f.pieces, QStringList{"second try"});
}

TEST(LLMClientRetryOverHttp, ServiceUnavailableTwiceThenSuccess)
{
    ExchangeFixture f;
    for (int i = 0; i < 2; ++i)
        f.server.enqueue(LoopbackHttpReply::json(503, {{"error", QJsonObject{{"message", "busy"}}}}).withHeader("Retry-After", "1"));
    f.server.enqueue(LoopbackHttpReply::json(200, plainReply("done")));
    LogCapture log;
    EXPECT_EQ(f.plain(), QStringLiteral("done"));
    EXPECT_EQ(f.server.requestCount(), 3);
    // Two waits of the one second the server asked for. The time is only counted on the simulated
    // clock, so the test itself does not sleep.
    EXPECT_EQ(f.clock.totalSlept(), std::chrono::milliseconds(2000));
    EXPECT_EQ(log.linesStartingWith("llm retry"),
              (QStringList{"llm retry scheduled scene=assistant mode=nonstream model=gpt-test attempt=2/3 reason=http_503 delayMs=1000",
                           "llm retry scheduled scene=assistant mode=nonstream model=gpt-test attempt=3/3 reason=http_503 delayMs=1000"}));
    // One diagnostics line for each attempt, the two failed ones included.
    EXPECT_EQ(log.linesStartingWith("llm response diagnostics").size(), 3);
    // "attempt=3/3" is 11 characters long, hence the 11.
    EXPECT_EQ(log.linesStartingWith("llm request begin").last().right(11), QStringLiteral("attempt=3/3"));
}

TEST(LLMClientRetryOverHttp, UnauthorisedIsNotRetried)
{
    ExchangeFixture f;
    // A default reply, not a queued one: a mistaken retry would be answered too and would show in
    // the count.
    f.server.setDefaultReply(LoopbackHttpReply::json(401, {{"error", QJsonObject{{"message", "Incorrect API key"}}}}));
    LogCapture log;
    EXPECT_EQ(f.plain(), QStringLiteral("error: Incorrect API key"));
    EXPECT_EQ(f.server.requestCount(), 1);
    EXPECT_TRUE(log.linesStartingWith("llm retry").isEmpty());
}

TEST(LLMClientRetryOverHttp, ExhaustedServerErrorsShowTheFixedText)
{
    ExchangeFixture f;
    f.server.setDefaultReply(LoopbackHttpReply::text(500, "<html>oops</html>", "text/html"));
    LogCapture log;
    // The HTML body holds no error message, so after the last attempt the fixed text with the
    // status is shown and none of the page.
    EXPECT_EQ(f.plain(), QStringLiteral("error: LLM 请求失败：HTTP 500"));
    EXPECT_EQ(f.server.requestCount(), 3);
    EXPECT_EQ(log.linesStartingWith("llm retry exhausted"),
              QStringList{"llm retry exhausted scene=assistant mode=nonstream model=gpt-test attempts=3 finalReason=http_500"});
}

TEST(LLMClientRetryOverHttp, CancellingDuringBackOffSendsNothingMore)
{
    ExchangeFixture f;
    // The token has to be in the runtime before the call starts, as the call is given the runtime
    // then.
    f.runtime.cancellation = CancellationToken::make();
    f.server.setDefaultReply(LoopbackHttpReply::json(503, {}).withHeader("Retry-After", "5"));
    auto token = f.runtime.cancellation;
    // The first request starts a 50 ms timer that cancels. The 503 asks for a wait of 5 s, so the
    // cancellation falls well inside it. The lambdas hold the token by value, which keeps it alive
    // until the timer fires.
    QObject::connect(&f.server, &LoopbackHttpServer::requestReceived, token.get(),
                     [token] { QTimer::singleShot(50, token.get(), [token] { token->cancel(); }); });
    // Sleeps must take real time for the cancellation to land inside the back-off.
    f.runtime.clock = &Clock::system();
    EXPECT_EQ(f.plain(), QStringLiteral("cancelled"));
    // False means that no second request came within a further 300 ms, time enough for one sent
    // right after the cancellation to show up.
    EXPECT_FALSE(f.server.waitForRequests(2, std::chrono::milliseconds(300)));
    EXPECT_EQ(f.server.requestCount(), 1);
}

TEST(LLMClientPlain, TimeOutBeforeTheHeadAndOversizedBodies)
{
    {
        ExchangeFixture f;
        // Keeps this to a single attempt, as the one timeout line expected below requires.
        f.runtime.retryPolicy = LLMRetryPolicy(1);
        // The server takes the request and sends nothing back, so the time runs out while the
        // client waits for the head; the log names that phase as initialResponse.
        f.server.enqueue(LoopbackHttpReply::silence());
        LogCapture log;
        EXPECT_EQ(f.streamed(0.3), QStringLiteral("error: AI 服务响应超时，请稍后重试。"));
        const QStringList timeouts = log.linesStartingWith("llm request timeout");
        ASSERT_EQ(timeouts.size(), 1);
        // The elapsed time is real and varies, so the line is checked only before and after it.
        EXPECT_TRUE(timeouts[0].startsWith("llm request timeout scene=assistant mode=stream elapsedMs="));
        EXPECT_TRUE(timeouts[0].endsWith(" phase=initialResponse"));
    }
    {
        ExchangeFixture f;
        // 3 MiB is above the limit of 2 MB. The body is not JSON either, so getting the size
        // message shows that the reader stopped before any decoding.
        f.server.enqueue(LoopbackHttpReply::text(200, QByteArray(3 * 1024 * 1024, 'x'), "application/json"));
        EXPECT_EQ(f.plain(), QStringLiteral("error: 模型服务的响应超过 2 MB，已停止读取。"));
        EXPECT_EQ(f.server.requestCount(), 1);
    }
}

TEST(LLMClientPlain, IncompleteAndEmptyRepliesAreNotRetried)
{
    struct Case {
        const char* name;
        QJsonObject body;
        QString result;
    };
    QJsonObject incomplete = plainReply("half");
    // Replaces the "completed" from plainReply. The text "half" is there, but an incomplete answer
    // is an error and is not shown.
    incomplete.insert("status", "incomplete");
    const QList<Case> cases = {
        {"incomplete", incomplete, "error: 模型响应未完成（incomplete），未生成可用结果。"},
        {"blank", plainReply(" \n "), "error: 模型没有返回内容。"},
        {"no output", QJsonObject{{"id", "x"}}, "decoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeFixture f;
        f.server.setDefaultReply(LoopbackHttpReply::json(200, c.body));
        QString result;
        try {
            result = f.plain();
        } catch (const std::exception&) {
            // Only an exception that run() does not translate arrives here, so "decoding" stands
            // for an error outside the client's own types: this reply has no output list to read.
            result = QStringLiteral("decoding");
        }
        EXPECT_EQ(result, c.result);
        // The service did answer, so asking again is not tried, even though a default reply was
        // ready for it.
        EXPECT_EQ(f.server.requestCount(), 1);
    }
}

TEST(LLMClientPlain, PlainHttpIsRefusedExceptToLoopback)
{
    EXPECT_THROW(LLMClient::endpointURL(QUrl("http://models.example.com/v1"), "responses"), LLMClientError);
    // The slash at the end of the base is not doubled when the path is joined on.
    EXPECT_EQ(LLMClient::endpointURL(QUrl("https://models.example.com/v1/"), "responses"),
              QUrl("https://models.example.com/v1/responses"));
    // Plain http is accepted for the local host, and the port is kept.
    EXPECT_EQ(LLMClient::endpointURL(QUrl("http://localhost:8080/v1"), "chat/completions"),
              QUrl("http://localhost:8080/v1/chat/completions"));
}

TEST(LLMClientChat, StreamedPiecesUntilDone)
{
    ExchangeFixture f;
    // Chat completions take the effort as the plain string reasoning_effort, not as the object
    // used by the other API.
    f.endpoint.reasoning = LLMResponsesReasoning{"none"};
    // An event that is not JSON is skipped, and an empty content delivers no piece. [DONE] marks
    // the answer as complete but does not stop the reading, so "late" still counts. Joined and
    // trimmed this is "Hi there late", 13 characters, as the log line says.
    f.server.enqueue(LoopbackHttpReply::sse({chatChunk(" Hi"), "{not json", chatChunk(""), chatChunk(" there "), "[DONE]",
                                             chatChunk("late")}));
    LogCapture log;
    EXPECT_EQ(f.chat(true), QStringLiteral("Hi there late"));
    EXPECT_EQ(f.pieces, (QStringList{" Hi", " there ", "late"}));
    const QJsonObject body = f.server.requests()[0].json();
    EXPECT_EQ(f.server.requests()[0].path(), QByteArray("/v1/chat/completions"));
    EXPECT_EQ(body.value("stream"), QJsonValue(true));
    EXPECT_EQ(body.value("reasoning_effort"), QJsonValue("none"));
    EXPECT_EQ(body.value("messages").toArray().size(), 3);
    EXPECT_EQ(body.value("messages")[1].toObject(), (QJsonObject{{"role", "assistant"}, {"content", "earlier"}}));
    EXPECT_EQ(log.linesStartingWith("llm request completed"),
              QStringList{"llm request completed scene=assistant mode=stream api=chatCompletions provider=127.0.0.1 "
                          "host=127.0.0.1 model=perplexity/sonar ttftMs=0 totalMs=0 outputChars=13"});
}

TEST(LLMClientChat, StreamEndingWithoutDoneOrFinishReasonIsIncomplete)
{
    ExchangeFixture f;
    // Neither a [DONE] nor a finish reason: the text may be cut off, so the call fails although
    // the body ended cleanly.
    f.server.enqueue(LoopbackHttpReply::sse({chatChunk("cut sho")}));
    EXPECT_EQ(f.chat(true), QStringLiteral("error: 网络连接中断，回答可能不完整：未收到模型完成事件，请重试。"));

    // One sign of completion is enough; here it is the finish reason without a [DONE].
    f.server.enqueue(LoopbackHttpReply::sse({chatChunk("whole", "stop")}));
    EXPECT_EQ(f.chat(true), QStringLiteral("whole"));

    // A body without any data line has no answer at all.
    f.server.enqueue(LoopbackHttpReply::json(200, {{"choices", QJsonArray{}}}));
    EXPECT_EQ(f.chat(true), QStringLiteral("error: 模型没有返回内容。"));
}

TEST(LLMClientChat, PlainReplyAndErrorStatusWithoutFallback)
{
    ExchangeFixture f;
    f.server.enqueue(LoopbackHttpReply::json(
        200, {{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", "  ok  "}}}}}}}));
    EXPECT_EQ(f.chat(false), QStringLiteral("ok"));
    // Here a plain request says false outright, whereas the other API leaves the field out.
    EXPECT_EQ(f.server.requests()[0].json().value("stream"), QJsonValue(false));
    EXPECT_FALSE(f.server.requests()[0].json().contains("reasoning_effort"));

    f.server.enqueue(LoopbackHttpReply::json(400, {{"error", QJsonObject{{"message", "bad model"}}}}));
    // A chat call does not fall back to a plain request when the streamed one is refused. The
    // service's message is shown, and the count of 2 is one request for each of the two calls.
    EXPECT_EQ(f.chat(true), QStringLiteral("error: bad model"));
    EXPECT_EQ(f.server.requestCount(), 2);
}

TEST(LLMClientChat, ConnectionLostAfterPiecesIsNotRepeated)
{
    ExchangeFixture f;
    auto broken = LoopbackHttpReply::sse({chatChunk("one "), chatChunk("two")});
    broken.omitFinalChunk = true;
    f.server.enqueue(broken);
    const QString result = f.chat(true);
    EXPECT_TRUE(result.startsWith("error: 网络连接中断，回答可能不完整：")) << result.toStdString();
    // Both pieces had reached the handler before the break. A repeat would deliver them a second
    // time, so the error is final.
    EXPECT_EQ(f.pieces, (QStringList{"one ", "two"}));
    EXPECT_EQ(f.server.requestCount(), 1);
}

// A peer that reads each request and closes without answering gets exactly one request per
// attempt of the retry loop: the network layer never resends on its own.
TEST(LLMClientRetryOverHttp, APeerThatClosesBeforeAnsweringGetsOneRequestPerAttempt)
{
    const struct {
        const char* name;
        // Takes the fixture by reference, so each case runs on a new one with a request count that
        // starts at zero.
        std::function<QString(ExchangeFixture&)> call;
    } cases[] = {
        {"responses, plain", [](ExchangeFixture& f) { return f.plain(); }},
        {"responses, streamed", [](ExchangeFixture& f) { return f.streamed(); }},
        {"chat, plain", [](ExchangeFixture& f) { return f.chat(false); }},
        {"chat, streamed", [](ExchangeFixture& f) { return f.chat(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeFixture f;
        f.server.setDefaultReply(LoopbackHttpReply::cut());
        const QString result = c.call(f);
        EXPECT_TRUE(result.startsWith("error: ")) << result.toStdString();
        // Three is the attempt limit of the retry loop; a higher count would mean that something
        // below the loop had sent again.
        EXPECT_EQ(f.server.requestCount(), 3);
    }
}

// An error object in a chat stream is the service's answer: its message is shown, and
// it is not asked for again.
TEST(LLMClientChat, AnErrorObjectInTheStreamCarriesTheServicesMessage)
{
    const struct {
        const char* name;
        QList<QByteArray> events;
        // The message is shown as sent, whether it is a field of the error object or the error
        // itself is a string. An object without a message gives the fixed text and hides its code.
        const char* result;
    } cases[] = {
        {"before any text", {R"({"error":{"message":"upstream overloaded","code":502}})"}, "error: upstream overloaded"},
        {"after some text", {chatChunk("part "), R"({"error":{"message":"context too long"}})"},
         "error: context too long"},
        {"error without a message", {R"({"id":"x","error":{"code":500}})"}, "error: LLM 流式请求失败。"},
        {"error as a string", {R"({"error":"rate limited"})"}, "error: rate limited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeFixture f;
        // None of these streams has a [DONE] or a finish reason, yet the result is not the text
        // for an interrupted stream: the error object decides first, even after "part " has been
        // delivered.
        f.server.setDefaultReply(LoopbackHttpReply::sse(c.events));
        EXPECT_EQ(f.chat(true), QString::fromUtf8(c.result));
        EXPECT_EQ(f.server.requestCount(), 1);
    }
}
