/*
 * Runs voice translation against a loopback HTTP server and checks the text, metrics, log lines or
 * error that come out. A test queues a canned reply on the fixture's server, calls translate(),
 * which waits for the request to finish, and compares one string that stands for either the
 * translation or its failure. Replies come in two shapes, a stream of events and a single JSON
 * document, and both must end with a clean finish to count. The reply has to be queued before the
 * call, and a LogCapture has to exist before it to see its lines.
 */
#include "LocalModelService.h"
#include "LogCapture.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMDecodingError.h"
#include "llm/client/LLMTransportError.h"
#include "llm/polishing/VoiceTranslation.h"
#include "llm/polishing/VoiceTranslationError.h"
#include "platform/PrivateFiles.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Builds the JSON payload of one stream event. A null finish or an absent index leaves its key out
// altogether rather than writing null, so the tests can show that a piece without an index is read
// like one with index 0.
QByteArray chunk(const char* content, const char* finish = nullptr, std::optional<int> index = std::nullopt)
{
    QJsonObject choice{{"delta", QJsonObject{{"content", content}}}};
    if (finish)
        choice.insert("finish_reason", finish);
    if (index)
        choice.insert("index", *index);
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

// The non-streamed counterpart of chunk(): the whole answer sits under "message" instead of
// "delta", and the finish reason is present in every reply built here.
QJsonObject document(const QString& content, const char* finish = "stop")
{
    return {{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", content}}},
                                               {"finish_reason", finish}}}}};
}

// Holds one server and the metrics of the last successful call. The table tests build a new
// fixture for each case, so neither a queued reply nor an old result can leak into the next one.
struct TranslationFixture : LocalModelService {
    TranslationResult last;

    VoicePolishingRun run() { return VoicePolishingRun{configuration(), &Clock::system(), nullptr, nullptr, nullptr}; }
    // The translation, or "error: <text>" / "decoding" / "transport <code>".
    QString translate(const QString& text, TranslationLanguage target = TranslationLanguage::englishUS)
    {
        // Folding three exception types into text lets a table hold a single expected string per
        // case. When the call throws, the assignment never completes, so last keeps its earlier
        // value and its metrics say nothing about the failed call. An exception of another type
        // leaves this function and fails the test.
        try {
            last = awaitValue(VoiceTranscriptPolishingService::translateWithMetrics(run(), text, target));
            return last.text;
        } catch (const VoiceTranslationError& e) {
            return QStringLiteral("error: ") + e.errorDescription();
        } catch (const LLMDecodingError&) {
            return QStringLiteral("decoding");
        } catch (const LLMTransportError& e) {
            return QStringLiteral("transport %1").arg(e.code());
        }
    }
};

// Sends the bytes exactly as given, so the caller must write the "data:" prefixes and the blank
// line that ends an event. That is what makes odd line ends and invalid encodings testable.
LoopbackHttpReply rawStream(const QByteArray& text)
{
    LoopbackHttpReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.chunked = true;
    reply.chunks = {text};
    return reply;
}

} // namespace

TEST(VoiceTranslation, StreamEndsWithDoneOrStop)
{
    // Text counts only once [DONE] or a "stop" reason arrives; content followed by a closed
    // connection is an error, not a partial translation. In the two-line case the stream format
    // joins the data lines with a newline, which falls between "content": and "Hello", where JSON
    // allows whitespace, so it parses. An "error" member ends the request only if it is an object:
    // {"error":"x"} is passed over and the later Hello still wins. The bytes FF FE can't occur in
    // UTF-8, so that case fails on encoding before any JSON question arises.
    const struct {
        const char* name;
        LoopbackHttpReply reply;
        const char* expected;
    } cases[] = {
        {"done", LoopbackHttpReply::sse({chunk(" Hel"), chunk("lo "), "[DONE]"}), "Hello"},
        {"stop alone", LoopbackHttpReply::sse({chunk("Hello", "stop")}), "Hello"},
        {"index 1 skipped", LoopbackHttpReply::sse({chunk("Hel", nullptr, 0), chunk("XX", nullptr, 1), chunk("lo"), "[DONE]"}), "Hello"},
        {"crlf and two-line data", rawStream("data: {\"choices\":[{\"delta\":{\"content\":\r\ndata: \"Hello\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n"), "Hello"},
        {"content then close", LoopbackHttpReply::sse({chunk("Hello")}), "error: 翻译响应未完整结束，未回填不完整译文。"},
        {"length", LoopbackHttpReply::sse({chunk("Hello", "length")}), "error: 翻译响应未完整结束，未回填不完整译文。"},
        {"error event", LoopbackHttpReply::sse({R"({"error":{"message":"quota"}})"}), "error: 翻译服务请求失败：quota"},
        {"error event without message", LoopbackHttpReply::sse({R"({"error":{}})"}), "error: 翻译服务请求失败：流式请求失败"},
        {"error string ignored", LoopbackHttpReply::sse({R"({"error":"x"})", chunk("Hello", "stop")}), "Hello"},
        {"array event", LoopbackHttpReply::sse({"[1]"}), "error: 翻译服务请求失败：无效的流式响应"},
        {"non-JSON event", LoopbackHttpReply::sse({"ping"}), "decoding"},
        {"not UTF-8", rawStream("data: \xff\xfe\n\n"), "error: 翻译服务请求失败：无效的响应编码"},
        {"whitespace", LoopbackHttpReply::sse({chunk("  \n "), "[DONE]"}), "error: 翻译服务没有返回译文。"},
        {"done first", LoopbackHttpReply::sse({"[DONE]"}), "error: 翻译服务没有返回译文。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranslationFixture f;
        f.server.enqueue(c.reply);
        LogCapture log;
        EXPECT_EQ(f.translate(QStringLiteral(" 你好 ")), QString::fromUtf8(c.expected));
        // Failed cases must log exactly one failure line with an error domain. Only the successful
        // ones may look at last, since a throwing call doesn't fill it.
        if (QByteArray(c.expected).startsWith("error") || QByteArray(c.expected) == "decoding") {
            const QStringList failed = log.linesStartingWith("llm request ended status=failed scene=voiceTranslation request=");
            ASSERT_EQ(failed.size(), 1);
            EXPECT_TRUE(failed[0].contains(" errorDomain=")) << failed[0].toStdString();
        } else {
            EXPECT_EQ(f.last.mode, "stream");
            EXPECT_TRUE(f.last.firstEventMs.has_value());
        }
    }
}

TEST(VoiceTranslation, DocumentModeAndHttpErrors)
{
    // An error status uses the message from a JSON error body when there is one, and otherwise
    // falls back to the status number, as in "HTTP 401". A 200 reply that isn't JSON is a decoding
    // error instead.
    const struct {
        const char* name;
        LoopbackHttpReply reply;
        const char* expected;
    } cases[] = {
        {"document", LoopbackHttpReply::json(200, document(" Hello ")), "Hello"},
        {"document length", LoopbackHttpReply::json(200, document("Hel", "length")), "error: 翻译响应未完整结束，未回填不完整译文。"},
        {"401 JSON", LoopbackHttpReply::json(401, {{"error", QJsonObject{{"message", "bad key"}}}}), "error: 翻译服务请求失败：bad key"},
        {"401 text", LoopbackHttpReply::text(401, "nope"), "error: 翻译服务请求失败：HTTP 401"},
        {"200 not JSON", LoopbackHttpReply::text(200, "nope"), "decoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranslationFixture f;
        f.server.enqueue(c.reply);
        EXPECT_EQ(f.translate(QStringLiteral("你好")), QString::fromUtf8(c.expected));
    }
    // A plain document is accepted as the answer to the same request, but the metrics tell it
    // apart: the whole text counts as one delta, and there is no first event time because no event
    // came.
    TranslationFixture f;
    f.server.enqueue(LoopbackHttpReply::json(200, document("Hello")));
    ASSERT_EQ(f.translate(QStringLiteral("你好")), "Hello");
    EXPECT_EQ(f.last.mode, "stream-compatible-json");
    EXPECT_EQ(f.last.deltaCount, 1);
    EXPECT_FALSE(f.last.firstEventMs.has_value());
}

TEST(VoiceTranslation, BodyBoundIsTwoMillionBytes)
{
    const QByteArray head = QJsonDocument(document("Hello")).toJson(QJsonDocument::Compact);
    // The limit is inclusive. The JSON takes 87 bytes, so 1,999,913 trailing spaces, which JSON
    // permits, bring the body to exactly 2,000,000 and it still parses; one more space is refused.
    // The padding counts as received bytes.
    for (const qsizetype size : {qsizetype(2'000'000), qsizetype(2'000'001)}) {
        SCOPED_TRACE(size);
        TranslationFixture f;
        f.server.enqueue(LoopbackHttpReply::text(200, head + QByteArray(size - head.size(), ' '), "application/json"));
        const QString result = f.translate(QStringLiteral("你好"));
        if (size == 2'000'000) {
            EXPECT_EQ(result, "Hello");
            EXPECT_EQ(f.last.receivedBytes, 2'000'000);
        } else {
            EXPECT_EQ(result, "error: 翻译服务请求失败：响应超过大小限制");
        }
    }
}

TEST(VoiceTranslation, PromptNamesTheLanguageAndLogsItsTag)
{
    TranslationFixture f;
    f.server.enqueue(LoopbackHttpReply::sse({chunk("Olá", "stop")}));
    LogCapture log;
    ASSERT_EQ(f.translate(QStringLiteral("你好"), TranslationLanguage::portuguese), QStringLiteral("Olá"));
    // The request as the server got it: the first message holds the instructions with the language
    // name filled in, the second the spoken text unchanged. The absent "thinking" key agrees with
    // provider_default in the log line below.
    const QJsonObject body = f.server.requests()[0].json();
    const QJsonArray messages = body.value("messages").toArray();
    EXPECT_TRUE(messages[0]["content"].toString().contains("Portuguese (Brazil)"));
    EXPECT_FALSE(messages[0]["content"].toString().contains("{{targetLanguage}}"));
    EXPECT_EQ(messages[1]["content"].toString(), "你好");
    EXPECT_FALSE(body.contains("thinking"));
    const QStringList lines = log.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].startsWith("llm request begin scene=voiceTranslation request=")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" target=pt-BR thinking=provider_default requestTimeoutSec=45 resourceTimeoutSec=45"));
    const QStringList completed = log.linesStartingWith("llm request completed scene=voiceTranslation model=");
    ASSERT_EQ(completed.size(), 1);
    // The completion line carries the same request identifier as the returned metrics, so a result
    // can be matched to its log lines.
    EXPECT_TRUE(completed[0].contains(" target=pt-BR request=" + f.last.requestID + " mode=stream ")) << completed[0].toStdString();
    EXPECT_EQ(f.last.requestID.size(), 8);
}

TEST(VoiceTranslation, NothingIsSentWithoutTextOrKey)
{
    TranslationFixture f;
    EXPECT_EQ(f.translate(QStringLiteral(" \n")), "error: 没有识别到可翻译文本。");
    // A key in the environment would stand in for the deleted file and the call would go ahead, so
    // this part runs only where the variable is unset.
    if (!qEnvironmentVariableIsSet("OPENAI_API_KEY")) {
        QFile::remove(f.root.orvaneFolder() + "/openai-api-key.txt");
        // The key is the user's own here: the message names its file, variable and folder.
        EXPECT_EQ(f.translate(QStringLiteral("你好")),
                  "error: 没有找到语音翻译密钥。请把密钥写入数据文件夹 " + f.configuration().applicationSupportFolder()
                      + " 中的 openai-api-key.txt，或设置环境变量 OPENAI_API_KEY，然后重试。");
    }
    // Covers both calls above: blank text and a missing key are each turned down before a
    // connection is made.
    EXPECT_EQ(f.server.requestCount(), 0);
}
