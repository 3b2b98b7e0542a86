/*
 * Drives LLMClient from its configuration down to the wire: the key, base URL and model come from
 * setting files or a pinned cloud snapshot, and a loopback server records what was sent. A test
 * writes its settings and queues a reply before calling text(), which builds a new context for
 * each call and turns a client error into a string. The routing and JSON extraction rules are also
 * checked directly, without a server.
 */
#include "support/AwaitTask.h"
#include "LogCapture.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "llm/client/LLMClient.h"
#include "llm/client/LLMClientError.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedClock.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

namespace {

// The smallest reply the client accepts: one message with one text part and no status field.
QJsonObject plainReply(const QString& text)
{
    return {{"output", QJsonArray{QJsonObject{{"type", "message"},
                                              {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", text}}}}}}}};
}

// A run whose configuration comes from text files in a private data root, talking to a
// loopback service.
struct EntryFixture {
    TempDataRoot root;
    LoopbackHttpServer server;
    ZenuCloudSnapshotStore store;
    SimulatedClock clock;

    void writeSetting(const QString& file, const QString& value)
    {
        // The folder is seen to first, so a test can write its first setting without any set-up of
        // its own.
        PrivateFiles::ensureFolder(root.orvaneFolder());
        PrivateFiles::writeAtomically(root.orvaneFolder() + QLatin1Char('/') + file, value.toUtf8());
    }
    // The context holds a pointer to the fixture's clock, so it must not outlive the fixture.
    LLMCallContext context()
    {
        LLMCallContext context{AppConfiguration(root.services(), ZenuConfigurationContext(store)), {}, {}};
        context.runtime.clock = &clock;
        return context;
    }
    // Gives the answer or "error: " and the user's text, so one comparison covers both outcomes.
    // Other exception types pass through and fail the test.
    QString text(LLMTextRequest request)
    {
        try {
            return awaitValue(LLMClient::textResponse(context(), request));
        } catch (const LLMClientError& error) {
            return QStringLiteral("error: ") + error.errorDescription();
        }
    }
};

} // namespace

TEST(LLMClientEntryPoints, MissingKeyFailsBeforeAnyRequestOrLog)
{
    EntryFixture f;
    // A key in the environment would stand in for the missing file, and the case could not be
    // produced.
    if (qEnvironmentVariableIsSet("OPENAI_API_KEY") || qEnvironmentVariableIsSet("KORVELL_OPENAI_API_KEY_ASSISTANT"))
        GTEST_SKIP() << "a key is set in the environment";
    LogCapture log;
    const QString result = f.text({.systemPrompt = "s", .userPrompt = "u"});
    EXPECT_TRUE(result.startsWith("error: 还没有配置 OpenAI API Key。请把 key 写入 ")) << result.toStdString();
    // The start and the end are compared separately because the folder between them belongs to the
    // temporary data root.
    EXPECT_TRUE(result.endsWith("/Orvane/openai-api-key.txt。")) << result.toStdString();
    EXPECT_EQ(f.server.requestCount(), 0);
    // An empty log shows that the key is checked before the line that announces a request is
    // written.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(LLMClientEntryPoints, TextRequestSendsSystemTurnsAndUserWithoutStreamField)
{
    EntryFixture f;
    f.writeSetting("openai-api-key.txt", "sk-local");
    f.writeSetting("openai-base-url.txt", f.server.baseUrl());
    // The blanks around the text are there to show that the answer comes back trimmed.
    f.server.enqueue(LoopbackHttpReply::json(200, plainReply(" answer ")));
    EXPECT_EQ(f.text({.systemPrompt = "sys", .userPrompt = "question", .model = QStringLiteral("gpt-x"),
                      .conversation = {{"assistant", "before"}}}),
              QStringLiteral("answer"));
    ASSERT_EQ(f.server.requestCount(), 1);
    const auto& request = f.server.requests()[0];
    // The setting held the bare server address, so the /v1 is added between the configuration and
    // the request.
    EXPECT_EQ(request.path(), QByteArray("/v1/responses"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-local"));
    const QJsonObject body = request.json();
    // For this API the field has to be absent, not false. The same holds for reasoning when
    // nothing configures it.
    EXPECT_FALSE(body.contains("stream"));
    EXPECT_FALSE(body.contains("reasoning"));
    EXPECT_EQ(body.value("model"), QJsonValue("gpt-x"));
    const QJsonArray input = body.value("input").toArray();
    // The system prompt, the one earlier turn and the question, in that order.
    ASSERT_EQ(input.size(), 3);
    EXPECT_EQ(input[0]["role"], QJsonValue("system"));
    EXPECT_EQ(input[1]["role"], QJsonValue("assistant"));
    EXPECT_EQ(input[2]["role"], QJsonValue("user"));
    EXPECT_EQ(input[2]["content"][0].toObject(), (QJsonObject{{"type", "input_text"}, {"text", "question"}}));
}

TEST(LLMClientEntryPoints, WebSearchModelsRouteToChatCompletions)
{
    EntryFixture f;
    f.writeSetting("openai-api-key.txt", "sk-local");
    // Web search never falls back to the general base URL.
    f.writeSetting("openai-base-url-web-search.txt", f.server.baseUrl());
    // Chat completions answer with choices and a message, not with an output list, so reading
    // "found" also shows that the matching decoder was used.
    f.server.enqueue(LoopbackHttpReply::json(200, {{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", "found"}}}}}}}));
    EXPECT_EQ(f.text({.systemPrompt = "s", .userPrompt = "u", .model = QStringLiteral("perplexity/sonar"),
                      .scene = OpenAIRequestScene::webSearch}),
              QStringLiteral("found"));
    ASSERT_EQ(f.server.requestCount(), 1);
    EXPECT_EQ(f.server.requests()[0].path(), QByteArray("/v1/chat/completions"));

    using S = OpenAIRequestScene;
    struct Case {
        S scene;
        const char* model;
        bool chat;
    };
    // The scene decides as much as the name. "perplexity/" counts only at the start of the name
    // and only for web search, so "openrouter/perplexity/sonar" and the assistant scene both stay
    // on the other API. "free-model" goes to chat only where it equals the third argument.
    const QList<Case> cases = {
        {S::webSearch, "perplexity/sonar", true}, {S::webSearch, "gpt-4o:online", true},
        {S::webSearch, "openrouter/perplexity/sonar", false}, {S::assistant, "perplexity/sonar", false},
        {S::webSearch, "free-model", false}, {S::assistant, "free-model", true}, {S::assistant, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // The third argument is "free-model" for the assistant scene with a model name and empty
        // otherwise. That is why the same model gives true for the assistant and false for web
        // search.
        EXPECT_EQ(LLMClient::routesToChatCompletions(c.scene, c.model, c.scene == S::assistant && *c.model ? "free-model" : ""),
                  c.chat);
    }
    // Both names are equal here, but empty. That must not count as a match, or an unset name would
    // send requests without a model to chat completions.
    EXPECT_FALSE(LLMClient::routesToChatCompletions(S::assistant, "", ""));
}

TEST(LLMClientEntryPoints, ExtractJSON)
{
    struct Case {
        const char* text;
        const char* json;
    };
    // The text is trimmed, then cut from the first { to the last }. With no braces, or with the
    // last } ahead of the first {, the trimmed text comes back whole. Arrays are not looked for,
    // so "list: [1,2]" stays as it is. Two objects are not separated: the last case keeps the " y
    // " between them, and the result is not valid JSON.
    const QList<Case> cases = {
        {"\n  {\"a\":1} \n", "{\"a\":1}"},
        {"Here: {\"a\":{\"b\":2}} done.", "{\"a\":{\"b\":2}}"},
        {"[1,2] trailing", "[1,2] trailing"},
        {"list: [1,2]", "list: [1,2]"},
        {"  no braces  ", "no braces"},
        {"} before {", "} before {"},
        {"{\"a\":1} and {\"b\":2}", "{\"a\":1} and {\"b\":2}"},
        {"x {\"a\":1} y {\"b\":2} z", "{\"a\":1} y {\"b\":2}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LLMClient::extractJSON(c.text), QString::fromUtf8(c.json));
    }
}

TEST(LLMClientEntryPoints, ReasoningComesFromThePinnedCloudScene)
{
    struct Case {
        std::optional<ZenuCloudReasoning> reasoning;
        QJsonValue expected; // undefined: no "reasoning" key
    };
    // Reasoning switched on without an effort falls back to "medium". Switched off it sends
    // "none", even though an effort of "high" is stored beside it. Only a scene with no reasoning
    // setting leaves the key out of the request.
    const QList<Case> cases = {
        {ZenuCloudReasoning{true, QStringLiteral("high")}, QJsonObject{{"effort", "high"}}},
        {ZenuCloudReasoning{true, std::nullopt}, QJsonObject{{"effort", "medium"}}},
        {ZenuCloudReasoning{false, QStringLiteral("high")}, QJsonObject{{"effort", "none"}}},
        {std::nullopt, QJsonValue::Undefined},
    };
    for (const auto& c : cases) {
        // QJsonObject drops a key whose value is Undefined, so the last case is traced as {}.
        SCOPED_TRACE(QJsonDocument(QJsonObject{{"r", c.expected}}).toJson(QJsonDocument::Compact).toStdString());
        EntryFixture f;
        ZenuCloudSnapshot snapshot;
        snapshot.providers = {ZenuCloudProvider{"p", "p", "openai", f.server.baseUrl(), std::nullopt, QStringLiteral("sk-cloud")}};
        // The scene points to its provider through the id "p". The request below names no scene
        // and must end up at "assistant" to get this model.
        snapshot.scenes = {{QStringLiteral("assistant"), ZenuCloudScene{"p", "cloud-model", c.reasoning}}};
        // Not validated: a real document only names https services, the peer here is loopback http.
        const auto pinned = std::make_shared<const ZenuCloudSnapshot>(snapshot);
        f.server.enqueue(LoopbackHttpReply::json(200, plainReply("ok")));
        LLMCallContext context{AppConfiguration(f.root.services(), ZenuConfigurationContext(f.store).pinnedTo({pinned, {}})), {}, {}};
        context.runtime.clock = &f.clock;
        EXPECT_EQ(awaitValue(LLMClient::textResponse(context, {.systemPrompt = "s", .userPrompt = "u"})), QStringLiteral("ok"));
        ASSERT_EQ(f.server.requestCount(), 1);
        const auto& request = f.server.requests()[0];
        // No key file is written in this test, so the key can only come from the pinned provider.
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-cloud"));
        const QJsonObject body = request.json();
        EXPECT_EQ(body.value("model"), QJsonValue("cloud-model"));
        // value() gives Undefined for a missing key, so this one comparison also covers the case
        // where the key must be absent.
        EXPECT_EQ(body.value("reasoning"), c.expected);
    }
}

// A key file whose text could not be a header line counts as no key: nothing is sent.
TEST(LLMClientEntryPoints, KeysWithControlOrNonAsciiCharactersCountAsMissing)
{
    if (qEnvironmentVariableIsSet("OPENAI_API_KEY") || qEnvironmentVariableIsSet("KORVELL_OPENAI_API_KEY_ASSISTANT"))
        GTEST_SKIP() << "a key is set in the environment";
    // The explicit length of 6 keeps the NUL and the "b" after it; without a length the string
    // would end at "sk-a" and be a usable key.
    const QString keys[] = {
        QStringLiteral("sk-one\nX-Injected: yes"), QStringLiteral("a\r\nb"), QString::fromUtf8("sk-a\0b", 6),
        QStringLiteral("sk-a\tb"), QStringLiteral("sk-ключ"),
    };
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EntryFixture f;
        f.writeSetting("openai-api-key.txt", key);
        f.writeSetting("openai-base-url.txt", f.server.baseUrl());
        // A key that slipped through would get the answer "sent", so the mistake would show in the
        // result as well as in the request count.
        f.server.setDefaultReply(LoopbackHttpReply::json(200, plainReply("sent")));
        const QString result = f.text({.systemPrompt = "s", .userPrompt = "u"});
        EXPECT_TRUE(result.startsWith("error: 还没有配置 OpenAI API Key。")) << result.toStdString();
        EXPECT_EQ(f.server.requestCount(), 0);
    }
}
