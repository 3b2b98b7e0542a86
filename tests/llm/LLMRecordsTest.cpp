/*
 * Checks the JSON that the request records write and what the reply records make of literal
 * bodies, with no network involved. Requests are built as aggregates, so their values must follow
 * field order, and are compared as exact bytes or as JSON values. Replies go through the static
 * decode functions, and outputText then gathers their text. The cases pin which keys may be absent
 * or null and which make decode throw LLMDecodingError. The tests share no state, so their order
 * does not matter.
 */
#include "llm/client/LLMChatCompletionsResponse.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMErrorResponse.h"
#include "llm/client/LLMResponsesRequest.h"
#include "llm/client/LLMResponsesResponse.h"
#include "llm/client/ResponsesRequest.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

// A syntax error gives a null document and then an empty object, so a typo in an expected literal
// shows up as a failed comparison, not as a parse error.
QJsonObject parse(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

LLMResponsesInput userText(const QString& text)
{
    // The last member of the part is the image URL, left absent here; the image case below leaves
    // out the text instead.
    return {QStringLiteral("user"), {{QStringLiteral("input_text"), text, std::nullopt}}};
}

} // namespace

TEST(LLMResponsesRequest, AbsentOptionalsLeaveOnlyModelAndInput)
{
    const LLMResponsesRequest request{"gpt-x", {userText("hi")}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // QJsonObject keeps its keys sorted, which is why input comes before model. The byte
    // comparison also proves that absent optionals leave no key at all, not even a null.
    EXPECT_EQ(request.encoded(), QByteArray(R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user"}],"model":"gpt-x"})"));
}

TEST(LLMResponsesRequest, EveryOptionalIsWrittenUnderItsKey)
{
    // The values after the input are the output token limit, stream, tools, tool choice and
    // reasoning. Stream is an explicit false, which must be written, unlike an absent value.
    LLMResponsesRequest request{"m",
                                {{"user", {{"input_image", std::nullopt, "data:image/jpeg;base64,AAAA"}}}},
                                512,
                                false,
                                QList<LLMResponsesTool>{{"web_search"}},
                                LLMResponsesToolChoice::automatic(),
                                LLMResponsesReasoning{"none"}};
    QJsonObject json = request.toJson();
    EXPECT_EQ(json.value("max_output_tokens").toInt(), 512);
    // Compared as a QJsonValue because toBool() would also return false if the key were missing.
    EXPECT_EQ(json.value("stream"), QJsonValue(false));
    EXPECT_EQ(json.value("tools"), QJsonValue(QJsonArray{QJsonObject{{"type", "web_search"}}}));
    EXPECT_EQ(json.value("tool_choice"), QJsonValue("auto"));
    EXPECT_EQ(json.value("reasoning"), QJsonValue(QJsonObject{{"effort", "none"}}));
    // Comparing the whole part shows that the absent text adds no text key beside image_url.
    EXPECT_EQ(json.value("input")[0]["content"][0].toObject(),
              (QJsonObject{{"type", "input_image"}, {"image_url", "data:image/jpeg;base64,AAAA"}}));

    // The tool choice has two JSON shapes: a plain string for automatic and an object with a type
    // for a named tool.
    request.toolChoice = LLMResponsesToolChoice::tool("web_search");
    EXPECT_EQ(request.toJson().value("tool_choice"), QJsonValue(QJsonObject{{"type", "web_search"}}));
}

TEST(LLMResponsesRequest, ReasoningIsAddedOnlyWhenMissing)
{
    const LLMResponsesRequest bare{"m", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // The method returns a changed copy, so the const request can serve both checks.
    EXPECT_EQ(bare.withReasoningIfMissing(LLMResponsesReasoning{"medium"}).reasoning, LLMResponsesReasoning{"medium"});
    EXPECT_EQ(bare.withReasoningIfMissing(std::nullopt).reasoning, std::nullopt);
    LLMResponsesRequest own = bare;
    own.reasoning = LLMResponsesReasoning{"none"};
    // A request's own reasoning wins: "none" stays although "high" is offered, and no other field
    // changes.
    EXPECT_EQ(own.withReasoningIfMissing(LLMResponsesReasoning{"high"}), own);
}

TEST(LLMResponsesResponse, OutputTextKeepsMessageTextParts)
{
    struct Case {
        const char* name;
        QByteArray body;
        QString expected;
    };
    // Text parts are joined with a newline, so "A", "" and "B" give "A\n\nB", while a part with no
    // text key adds neither text nor separator. Items typed reasoning are skipped even if they
    // hold output_text, whereas a missing type counts as a message or a text part. Nothing is
    // trimmed.
    const QList<Case> cases = {
        {"reasoning item then two text parts",
         R"({"output":[{"type":"reasoning","content":[{"type":"output_text","text":"no"}]},
             {"type":"message","content":[{"type":"output_text","text":"A"},{"type":"output_text","text":"B"}]}]})",
         "A\nB"},
        {"message without type, refusal dropped",
         R"({"output":[{"content":[{"type":"refusal","text":"R"},{"text":"A"}]}]})", "A"},
        {"empty text still joins", R"({"output":[{"type":"message","content":[{"text":"A"},{"text":""},{"text":"B"}]}]})",
         "A\n\nB"},
        {"no text untrimmed", R"({"output":[{"type":"message","content":[{"text":" A "},{"type":"output_text"}]}]})", " A "},
        {"empty output", R"({"output":[]})", ""},
        {"web search call and annotations",
         R"({"output":[{"type":"web_search_call"},{"type":"message","content":[{"type":"output_text","text":"T",
             "annotations":[{"type":"url_citation","url":"https://a.example","title":null}]}]}]})",
         "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LLMResponsesResponse::decode(c.body).outputText(), c.expected);
    }
}

TEST(LLMResponsesResponse, RequiredAndTypedKeysFailTheBody)
{
    // The bodies fail in turn on a missing output, an output that is no array, a type that is no
    // string, a syntax error and a root that is no object.
    for (const QByteArray& body : {QByteArray(R"({"status":"completed"})"), QByteArray(R"({"output":{}})"),
                                  QByteArray(R"({"output":[{"type":5}]})"), QByteArray("not json"), QByteArray("[]")}) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_THROW(LLMResponsesResponse::decode(body), LLMDecodingError);
    }
    // For the keys inside an item null counts as absent, and unknown keys are ignored.
    EXPECT_NO_THROW(LLMResponsesResponse::decode(R"({"output":[{"type":null,"content":null}],"extra":1})"));
}

TEST(LLMChatCompletions, RequestAlwaysCarriesStream)
{
    // Stream is a plain value here, not an optional, so false is written too. The absent token
    // limit and effort leave no key.
    const LLMChatCompletionsRequest request{"m", {{"system", ""}, {"user", "q"}}, std::nullopt, false, std::nullopt};
    EXPECT_EQ(request.toJson(), parse(R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"q"}],"stream":false})"));
    const LLMChatCompletionsRequest full{"m", {}, 100, true, QStringLiteral("high")};
    EXPECT_EQ(full.toJson(), parse(R"({"model":"m","messages":[],"stream":true,"max_tokens":100,"reasoning_effort":"high"})"));
}

TEST(LLMChatCompletions, RepliesAndChunksDecode)
{
    // An empty choices list is a valid reply; only a missing one fails the decode.
    EXPECT_TRUE(LLMChatCompletionsResponse::decode(R"({"choices":[]})").choices.isEmpty());
    EXPECT_THROW(LLMChatCompletionsResponse::decode(R"({"id":"x"})"), LLMDecodingError);

    const auto chunk = LLMChatCompletionsResponse::decode(R"({"choices":[{"delta":{"role":"assistant","content":null}}]})");
    // The assertions stop the test before an empty list is indexed or an absent delta is
    // dereferenced.
    ASSERT_EQ(chunk.choices.size(), 1);
    ASSERT_TRUE(chunk.choices[0].delta);
    EXPECT_EQ(chunk.choices[0].delta->role, QStringLiteral("assistant"));
    EXPECT_EQ(chunk.choices[0].delta->content, std::nullopt);
    EXPECT_EQ(chunk.choices[0].message, std::nullopt);

    // A full reply fills message where a chunk fills delta; the role may be missing.
    const auto reply = LLMChatCompletionsResponse::decode(R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"}],"usage":{}})");
    EXPECT_EQ(reply.choices[0].message->content, QStringLiteral("hi"));
    EXPECT_EQ(reply.choices[0].finishReason, QStringLiteral("stop"));
}

TEST(LLMErrorResponse, AcceptsOnlyAnErrorObjectWithMessage)
{
    // Bodies of another shape, even ones that are not JSON, give nullopt instead of throwing, so a
    // caller can try this on whatever a server sent.
    EXPECT_EQ(LLMErrorResponse::messageIn(R"({"error":{"message":"quota","code":429}})"), QStringLiteral("quota"));
    EXPECT_EQ(LLMErrorResponse::messageIn(R"({"error":"quota"})"), std::nullopt);
    EXPECT_EQ(LLMErrorResponse::messageIn(R"({"error":{"code":1}})"), std::nullopt);
    EXPECT_EQ(LLMErrorResponse::messageIn("<html>"), std::nullopt);
}

TEST(ResponsesRequest, VisionFamilyKeepsEveryTextPart)
{
    const ResponsesRequest request{"v", {userText("look")}, std::nullopt};
    EXPECT_EQ(request.toJson().keys(), (QStringList{"input", "model"}));
    EXPECT_EQ(ResponsesRequest({"v", {}, LLMResponsesReasoning{"low"}}).toJson().value("reasoning"),
              QJsonValue(QJsonObject{{"effort", "low"}}));

    // Unlike LLMResponsesResponse, this family filters by neither item type nor part type: the
    // reasoning text "R" and the refusal "N" both stay. The empty part adds no trailing newline.
    const auto reply = ResponsesResponse::decode(
        R"({"output":[{"type":"reasoning","content":[{"type":"reasoning_text","text":"R"}]},{"content":[{"type":"refusal","text":"N"},{}]}]})");
    EXPECT_EQ(reply.outputText(), QStringLiteral("R\nN"));
    EXPECT_THROW(ResponsesResponse::decode("{}"), LLMDecodingError);
    EXPECT_EQ(OpenAIErrorResponse::messageIn(R"({"error":{"message":"bad"}})"), QStringLiteral("bad"));
}
