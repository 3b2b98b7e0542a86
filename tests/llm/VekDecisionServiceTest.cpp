/*
 * Runs VekDecisionService against a local HTTP peer and checks both what goes out and how replies
 * and failures come back. A test usually queues a reply on the peer, then calls ask(), which
 * blocks until the decision task ends and hands back either a value or a stored exception.
 * vekError() then unwraps the client's own error type, while tests that expect an encoding or
 * transport error rethrow it themselves. Replies must be queued before the call, and a log capture
 * must exist before the call whose lines it should hold.
 */
#include "llm/client/LLMTransportError.h"
#include "llm/client/VekDecisionService.h"
#include "support/AwaitTask.h"
#include "support/DecisionServicePeer.h"
#include "support/SharedDebugLog.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

VekQuestions oneQuestion()
{
    return {{QStringLiteral("q"), VekQuestion::choice({{"yes", "y"}, {"no", "n"}}, QStringLiteral("ask"))}};
}

// The defaults form a request that passes the client's own checks, so a test changes just the part
// it is about. The timeout is in seconds. State and questions are parameters held by value here,
// so they outlive the awaited task even if decide() refers to them.
TaskOutcome<VekDecisionResponse> ask(const LLMCallContext& context, VekQuestions questions = oneQuestion(),
                                     VekValue state = VekValue::object({}), double timeout = 10)
{
    return awaitTask(VekDecisionService::decide(context, state, questions, timeout));
}

// The client's own error, or fails the test.
VekDecisionError vekError(const TaskOutcome<VekDecisionResponse>& outcome)
{
    try {
        // The outcome carries its error as an exception pointer, so rethrowing is how the concrete
        // type is recovered.
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } catch (const VekDecisionError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    // ADD_FAILURE records the failure without leaving the function, so a placeholder error is
    // returned to let the caller's remaining checks run.
    ADD_FAILURE() << "no error";
    return VekDecisionError::invalidResponse();
}

} // namespace

// The endpoint segment is appended when missing, a trailing slash does not produce a double one,
// and a base that already ends in it keeps its own spelling: /api/TarnWick is sent as written
// because the match ignores case.
TEST(DecisionClient, PathGetsTarnwickOnceAndTheKeyOnlyGoesOverHttpsOrLoopback)
{
    DecisionServicePeer peer;
    struct Case {
        QString base;
        QByteArray path;
    };
    const QList<Case> cases = {
        {peer.server.baseUrl() + "/v1", "/v1/tarnwick"},
        {peer.server.baseUrl() + "/v1/", "/v1/tarnwick"},
        {peer.server.baseUrl() + "/api/TarnWick", "/api/TarnWick"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.toStdString());
        peer.server.enqueue(LoopbackHttpReply::json(200, DecisionServicePeer::response({})));
        // One server serves all the cases, so its request count is compared with the value before
        // this call and not with 1.
        const qsizetype before = peer.server.requestCount();
        EXPECT_FALSE(ask(peer.context(std::nullopt, c.base)).failed());
        // This has to be an ASSERT: with no request recorded, last() below would read from an
        // empty list.
        ASSERT_EQ(peer.server.requestCount(), before + 1);
        EXPECT_EQ(peer.server.requests().last().path(), c.path);
    }

    // Plain http off loopback would carry the key in the clear: refused before anything is sent.
    const VekDecisionError refused = vekError(ask(peer.context(std::nullopt, QStringLiteral("http://198.51.100.7/v1"))));
    EXPECT_EQ(refused.kind(), VekDecisionError::Case::invalidRequest);
    // The https form is checked on the computed URL alone, which needs no TLS server.
    EXPECT_EQ(VekDecisionService::endpointURL(QUrl("https://vek.example/v1")), QUrl("https://vek.example/v1/tarnwick"));
}

TEST(DecisionClient, SendsBearerKeyAndCompactQuestionSet)
{
    DecisionServicePeer peer;
    // Only "pick" is answered although two questions are sent below. The call still succeeds, so a
    // reply need not cover each question.
    peer.server.enqueue(LoopbackHttpReply::json(200, DecisionServicePeer::response({{"pick", DecisionServicePeer::choice("yes", 0.8)}})));
    const VekQuestions questions {
        {QStringLiteral("pick"), VekQuestion::choice({{"yes", "pick 为真"}, {"no", "pick 为假"}}, QStringLiteral("choose"))},
        {QStringLiteral("level"), VekQuestion::noul(QStringLiteral("how much"))},
    };
    const VekValue state = VekValue::object({{"text", VekValue::string("你好")}, {"n", VekValue::number(2)},
                                             {"list", VekValue::array({VekValue::boolean(true), VekValue::null()})}});
    const auto outcome = ask(peer.context(), questions, state);
    ASSERT_FALSE(outcome.failed());
    EXPECT_EQ(outcome.value->answers.value("pick").choice, QStringLiteral("yes"));
    // Exact comparison works because the confidence must survive the trip through JSON text
    // unchanged.
    EXPECT_EQ(outcome.value->answers.value("pick").confidence, 0.8);

    ASSERT_EQ(peer.server.requestCount(), 1);
    const LoopbackHttpRequest& request = peer.server.requests()[0];
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer vek-key"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    // Qt's indented JSON contains line breaks and its compact form does not, so one newline in the
    // body would reveal the wrong format.
    EXPECT_FALSE(request.body.contains('\n'));
    const QJsonObject body = request.json();
    // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the full list
    // also catches an unexpected extra member.
    EXPECT_EQ(body.keys(), (QStringList {"model", "questions", "state"}));
    EXPECT_EQ(body.value("model"), QJsonValue("vek-test"));
    EXPECT_EQ(body.value("state").toObject(),
              (QJsonObject {{"text", "你好"}, {"n", 2}, {"list", QJsonArray {true, QJsonValue::Null}}}));
    const QJsonObject sent = body.value("questions").toObject();
    EXPECT_EQ(sent.value("pick").toObject(),
              (QJsonObject {{"type", "choice"}, {"criteria", QJsonObject {{"yes", "pick 为真"}, {"no", "pick 为假"}}},
                            {"instructions", "choose"}}));
    // Comparing the whole object shows that this kind of question is sent with no criteria member
    // at all, not with an empty one.
    EXPECT_EQ(sent.value("level").toObject(), (QJsonObject {{"type", "noul"}, {"instructions", "how much"}}));
}

TEST(DecisionClient, RefusesBeforeSendingWithoutQuestionsKeyOrFiniteState)
{
    DecisionServicePeer peer;
    SharedDebugLog log;
    // No question wins over the missing key.
    const VekDecisionError none = vekError(ask(peer.context(std::nullopt, std::nullopt, std::nullopt), {}));
    EXPECT_EQ(none.kind(), VekDecisionError::Case::invalidRequest);
    EXPECT_EQ(none.errorDescription(), QStringLiteral("至少需要一个问题。"));

    // The same context with one question gets past the question check and stops at the key, which
    // together with the case above fixes the order of the two checks.
    const VekDecisionError keyless = vekError(ask(peer.context(std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_EQ(keyless.kind(), VekDecisionError::Case::missingAPIKey);
    EXPECT_EQ(keyless.errorDescription(), QStringLiteral("没有配置 Vek 所需的 API Key。"));

    // Qt would write null for it and the service would see another state.
    const auto infinite = ask(peer.context(), oneQuestion(),
                              VekValue::object({{"x", VekValue::array({VekValue::number(std::numeric_limits<double>::infinity())})}}));
    // The infinity sits in an array inside an object, so the check has to descend through the
    // whole state and not just its top level.
    ASSERT_TRUE(infinite.failed());
    // This is a different exception type from VekDecisionError, so vekError() would report it as a
    // failure.
    EXPECT_THROW(std::rethrow_exception(infinite.error), VekEncodingError);

    // Covers all three calls above: none of them reached the peer, and none left a decision line
    // in the log.
    EXPECT_EQ(peer.server.requestCount(), 0);
    EXPECT_TRUE(log.linesWith("vek decision").isEmpty());
}

// For an HTTP failure the detail comes from the error envelope's message, else from the body as
// text, else from the status when the body is not valid UTF-8. An empty body is valid text, so its
// message ends right after the colon. A 200 whose body does not fit the expected shape is a
// decoding failure instead.
TEST(DecisionClient, FailureStatusesAndUndecodableBodies)
{
    struct Case {
        const char* name;
        LoopbackHttpReply reply;
        VekDecisionError::Case kind;
        // Left empty for decoding failures, where just the fixed start of the message is compared
        // because the rest depends on the parser's wording.
        QString description;
    };
    const QList<Case> cases = {
        {"500 envelope", LoopbackHttpReply::json(500, {{"error", QJsonObject {{"message", "overloaded"}}}}),
         VekDecisionError::Case::requestFailed, QStringLiteral("Vek 请求失败：overloaded")},
        {"502 text", LoopbackHttpReply::text(502, "bad gateway 网关"), VekDecisionError::Case::requestFailed,
         QStringLiteral("Vek 请求失败：bad gateway 网关")},
        {"502 invalid UTF-8", LoopbackHttpReply::text(502, QByteArray("\xff\xfe\x80 x", 5)), VekDecisionError::Case::requestFailed,
         QStringLiteral("Vek 请求失败：HTTP 502")},
        {"502 empty", LoopbackHttpReply::text(502, ""), VekDecisionError::Case::requestFailed, QStringLiteral("Vek 请求失败：")},
        {"200 without answers", LoopbackHttpReply::json(200, {{"model", "m"}}), VekDecisionError::Case::decodingFailed, {}},
        {"usage without output_tokens",
         LoopbackHttpReply::json(200, DecisionServicePeer::response({}, QJsonObject {{"input_tokens", 1}})),
         VekDecisionError::Case::decodingFailed, {}},
        {"answer of the wrong kind", LoopbackHttpReply::json(200, DecisionServicePeer::response({{"q", QJsonObject {{"type", 3}}}})),
         VekDecisionError::Case::decodingFailed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case keeps a queued reply from reaching the next one.
        DecisionServicePeer peer;
        peer.server.enqueue(c.reply);
        const VekDecisionError error = vekError(ask(peer.context()));
        EXPECT_EQ(error.kind(), c.kind);
        if (!c.description.isEmpty())
            EXPECT_EQ(error.errorDescription(), c.description);
        else
            EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("无法解析 Vek 响应："))) << error.what();
    }
}

TEST(DecisionClient, ErrorBodyDetailIsCappedAt64KiB)
{
    DecisionServicePeer peer;
    // 200 * 1024 is 204800 bytes, well past the cap. Plain ASCII makes one byte one character, so
    // the size of the decoded detail can be compared with a limit given in bytes.
    peer.server.enqueue(LoopbackHttpReply::text(503, QByteArray(200 * 1024, 'x')));
    const VekDecisionError error = vekError(ask(peer.context()));
    EXPECT_EQ(error.detail().size(), VekDecisionService::maximumErrorBodyBytes);
}

TEST(DecisionClient, LogsTokenCountsAndMinusOneWithoutUsage)
{
    DecisionServicePeer peer;
    SharedDebugLog log;
    peer.server.enqueue(LoopbackHttpReply::json(200, DecisionServicePeer::response({})));
    // A null usage is accepted and reads as absent, unlike the usage object lacking output_tokens,
    // which fails to decode.
    peer.server.enqueue(LoopbackHttpReply::json(200, DecisionServicePeer::response({}, QJsonValue::Null)));
    ASSERT_FALSE(ask(peer.context()).failed());
    const auto withoutUsage = ask(peer.context());
    ASSERT_FALSE(withoutUsage.failed());
    EXPECT_FALSE(withoutUsage.value->usage);
    const QStringList lines = log.linesWith("vek decision completed");
    ASSERT_EQ(lines.size(), 2);
    // The elapsed time differs from run to run, so the line is matched by its start and its end,
    // leaving that number unchecked.
    EXPECT_TRUE(lines[0].startsWith("vek decision completed model=vek-test questions=1 elapsedMs="));
    EXPECT_TRUE(lines[0].endsWith(" inputTokens=12 outputTokens=3")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" inputTokens=-1 outputTokens=-1")) << lines[1].toStdString();
}

TEST(DecisionClient, ValueReadingKeepsEachJsonKind)
{
    const QJsonDocument document = QJsonDocument::fromJson(R"({"t": true, "n": 1, "s": "1", "z": null,
        "o": {"a": [false, 2.5, {"b": "c"}]}})");
    const VekValue value = VekValue::fromJson(document.object());
    ASSERT_EQ(value.kind(), VekValue::Kind::object);
    const VekValue::Object& members = value.objectValue();
    EXPECT_EQ(members.at("t"), VekValue::boolean(true));
    EXPECT_EQ(members.at("n"), VekValue::number(1));
    EXPECT_EQ(members.at("s"), VekValue::string("1"));
    EXPECT_EQ(members.at("z"), VekValue::null());
    EXPECT_EQ(members.at("o"),
              VekValue::object({{"a", VekValue::array({VekValue::boolean(false), VekValue::number(2.5),
                                                       VekValue::object({{"b", VekValue::string("c")}})})}}));
    // The kind is part of equality: a number 1 and a true must stay distinct, or the state sent
    // would change its JSON type.
    EXPECT_NE(VekValue::number(1), VekValue::boolean(true));
    // Undefined is Qt's marker for a missing value and has no JSON form, so it is refused and not
    // read as null.
    EXPECT_THROW(VekValue::fromJson(QJsonValue(QJsonValue::Undefined)), VekReadError);
}

TEST(DecisionClient, SilentPeerEndsWithTheTransportTimeOutAtTheDeadline)
{
    DecisionServicePeer peer;
    peer.server.enqueue(LoopbackHttpReply::silence());
    QElapsedTimer timer;
    timer.start();
    // 0.4 seconds is 400 ms. The lower bound below leaves 50 ms for timer slack, and the upper one
    // is wide so that a busy machine does not fail the test.
    const auto outcome = ask(peer.context(), oneQuestion(), VekValue::object({}), 0.4);
    const qint64 elapsed = timer.elapsed();
    ASSERT_TRUE(outcome.failed());
    try {
        std::rethrow_exception(outcome.error);
    } catch (const LLMTransportError& error) {
        // A timeout stays the transport's own error and is not wrapped in a VekDecisionError.
        EXPECT_EQ(error.code(), LLMTransportError::timedOut);
    } catch (...) {
        ADD_FAILURE() << "not the transport's error";
    }
    EXPECT_GE(elapsed, 350);
    EXPECT_LT(elapsed, 20000);
}

TEST(DecisionClient, RedirectIsAFailureAndIsNeverFollowed)
{
    DecisionServicePeer peer;
    LoopbackHttpServer other;
    // The second server would answer with success, so following the redirect would show up twice:
    // the call would not fail, and this server would count a request.
    other.setDefaultReply(LoopbackHttpReply::json(200, DecisionServicePeer::response({})));
    // Status 307 asks for the same method and body to be repeated, so a client that followed it
    // would post the questions again to another host.
    peer.server.enqueue(LoopbackHttpReply::redirect(other.url("/v1/tarnwick"), 307));
    const VekDecisionError error = vekError(ask(peer.context()));
    EXPECT_EQ(error.kind(), VekDecisionError::Case::requestFailed);
    EXPECT_EQ(other.requestCount(), 0);
}
