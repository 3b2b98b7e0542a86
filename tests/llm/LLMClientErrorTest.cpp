/*
 * Fixes the texts that client errors show to the user and the rules by which replies and stream
 * events are judged. Everything here is a direct call on literal input, with no server and no
 * event loop. The order in which the readers try their sources matters as much as the texts, since
 * it decides which message a user sees when a reply carries more than one.
 */
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMReplyChecks.h"
#include "llm/client/LLMTransportError.h"
#include "llm/client/VekDecisionError.h"

#include <gtest/gtest.h>

TEST(LLMClientError, TextsOfEveryCase)
{
    EXPECT_EQ(LLMClientError::requestFailed("").errorDescription(), QString());
    // This text is passed on with nothing in front, so an empty message gives an empty text. The
    // streaming errors put a fixed lead before their detail, and an empty detail leaves that lead
    // ending in its colon.
    EXPECT_EQ(LLMClientError::requestFailed("坏了").errorDescription(), QStringLiteral("坏了"));
    EXPECT_EQ(LLMClientError::streamingUnsupported("").errorDescription(), QStringLiteral("当前接口不支持流式输出："));
    EXPECT_EQ(LLMClientError::streamingUnsupported("http_404").errorDescription(), QStringLiteral("当前接口不支持流式输出：http_404"));
    EXPECT_EQ(LLMClientError::streamInterrupted("").errorDescription(), QStringLiteral("网络连接中断，回答可能不完整："));
    EXPECT_EQ(LLMClientError::requestTimedOut().errorDescription(), QStringLiteral("AI 服务响应超时，请稍后重试。"));
    EXPECT_EQ(LLMClientError::emptyResponse().errorDescription(), QStringLiteral("模型没有返回内容。"));
    // what() carries the same text as UTF-8, so code that only knows std::exception still gets a
    // readable message.
    EXPECT_STREQ(LLMClientError::emptyResponse().what(), "模型没有返回内容。");
}

TEST(LLMClientError, MissingKeyTextFollowsTheAccountBackend)
{
    const QString path = QStringLiteral("~/.local/share/Orvane/openai-api-key.txt");
    EXPECT_EQ(LLMClientError::missingAPIKey(false, path).errorDescription(),
              QStringLiteral("还没有配置 OpenAI API Key。请把 key 写入 ~/.local/share/Orvane/openai-api-key.txt。"));
    // With the account backend the key file plays no part, so the path is left out of the text.
    EXPECT_EQ(LLMClientError::missingAPIKey(true, path).errorDescription(),
              QStringLiteral("AI 服务暂不可用，请刷新账户状态或联系管理员检查模型配置。"));
}

TEST(LLMHTTPFailure, ValidateResponseCarriesMessageAndHint)
{
    // The current time is passed in, so the check does not depend on the machine's clock. The
    // hints below are plain seconds and give the same delay at any time.
    const QDateTime now = QDateTime(QDate(2025, 3, 7), QTime(6, 0), Qt::UTC);
    struct Case {
        const char* name;
        // Absent for a reply that did not come over HTTP; such a reply passes.
        std::optional<int> status;
        std::optional<QString> retryAfter;
        QByteArray body;
        std::optional<QString> message; // absent: passes
        // The wait expected from the Retry-After hint, in seconds; absent when there is no usable
        // hint.
        std::optional<double> delay;
    };
    // A negative hint becomes a delay of 0 and is not dropped, while an empty header, as in the
    // 503 case, gives no delay at all. A body without an error message falls back to the fixed
    // text with the status number.
    const QList<Case> cases = {
        {"429 with message and seconds", 429, QStringLiteral("7"), R"({"error":{"message":"slow down"}})", QStringLiteral("slow down"), 7},
        {"negative hint", 429, QStringLiteral("-3"), R"({"error":{"message":"m"}})", QStringLiteral("m"), 0},
        {"500 html, no header", 500, std::nullopt, "<html>oops</html>", QStringLiteral("LLM 请求失败：HTTP 500"), std::nullopt},
        {"503 empty body", 503, QString(), "", QStringLiteral("LLM 请求失败：HTTP 503"), std::nullopt},
        {"success", 204, std::nullopt, "", std::nullopt, std::nullopt},
        {"not http", std::nullopt, std::nullopt, "x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LLMReplyChecks::validateResponse(c.status, c.retryAfter, c.body, now);
            // Reached only when nothing was thrown, which is right just for the cases without a
            // message.
            EXPECT_FALSE(c.message);
        } catch (const LLMHTTPFailure& failure) {
            // Leaves the test before the status is read, which matters because the case without a
            // status has no message either.
            ASSERT_TRUE(c.message);
            EXPECT_EQ(failure.statusCode, *c.status);
            EXPECT_EQ(failure.errorDescription(), *c.message);
            EXPECT_EQ(failure.retryAfter, c.delay);
        }
    }
}

TEST(LLMReplyChecks, DecodeOutputChecksStatusAndEmptiness)
{
    EXPECT_EQ(LLMReplyChecks::decodeOutput(R"({"output":[{"content":[{"text":"  ok \n"}]}]})"), QStringLiteral("ok"));
    // A status that is not a string is ignored and does not spoil a usable answer.
    EXPECT_EQ(LLMReplyChecks::decodeOutput(R"({"status":7,"output":[{"content":[{"text":"ok"}]}]})"), QStringLiteral("ok"));
    const auto failure = [](const QByteArray& body) -> QString {
        try {
            LLMReplyChecks::decodeOutput(body);
        } catch (const LLMClientError& error) {
            return error.errorDescription();
        }
        // Returned when nothing was thrown, so a missing exception shows as a wrong text.
        return QStringLiteral("no error");
    };
    EXPECT_EQ(failure(R"({"status":"incomplete","output":[]})"), QStringLiteral("模型响应未完成（incomplete），未生成可用结果。"));
    // A status the client does not know is shown as "unknown"; the service's own word does not
    // reach the user.
    EXPECT_EQ(failure(R"({"status":"paused","output":[]})"), QStringLiteral("模型响应未完成（unknown），未生成可用结果。"));
    // Emptiness is judged after trimming, so blanks and line breaks alone are no answer.
    EXPECT_EQ(failure(R"({"output":[{"content":[{"text":" \n "}]}]})"), QStringLiteral("模型没有返回内容。"));
}

TEST(LLMReplyChecks, EventReaders)
{
    using LLMReplyChecks::completedOutputText;
    using LLMReplyChecks::streamErrorMessage;
    // Text that does not parse would give an empty object here, so a typing slip in a literal can
    // look like a missing field.
    const auto object = [](const char* json) { return QJsonDocument::fromJson(json).object(); };
    EXPECT_EQ(streamErrorMessage(object(R"({"error":{"message":"top"},"response":{"error":{"message":"nested"}}})")), QStringLiteral("top"));
    // An error object was found but has no message, in either place. The search ends there and
    // does not fall back to the outer "m", which is used only when no error object is present.
    EXPECT_EQ(streamErrorMessage(object(R"({"error":{},"response":{"error":{"code":1}},"message":"m"})")), std::nullopt);
    EXPECT_EQ(streamErrorMessage(object(R"({"response":{"error":{"message":"nested"}}})")), QStringLiteral("nested"));
    EXPECT_EQ(streamErrorMessage(object(R"({"response":{},"message":"plain"})")), QStringLiteral("plain"));
    EXPECT_EQ(streamErrorMessage(object(R"({})")), std::nullopt);

    EXPECT_EQ(completedOutputText(object(R"({"delta":"d","text":"t"})")), QStringLiteral("d"));
    // An empty delta is passed over and the next source is tried: first delta, then text, then the
    // output of the finished response.
    EXPECT_EQ(completedOutputText(object(R"({"delta":"","text":"t"})")), QStringLiteral("t"));
    EXPECT_EQ(completedOutputText(object(R"({"response":{"output":[{"content":[{"text":" full "}]}]}})")), QStringLiteral("full"));
    EXPECT_EQ(completedOutputText(object(R"({"response":{"output":[]}})")), QString());
    // No output list at all gives nullopt, while the empty list above gives an empty string.
    // Callers can tell "nothing said about the text" from "the text is empty".
    EXPECT_EQ(completedOutputText(object(R"({"response":{"status":"completed"}})")), std::nullopt);
}

TEST(LLMTransportError, QtErrorsMapToLoadingCodes)
{
    struct Case {
        QNetworkReply::NetworkError error;
        int code;
    };
    // The mapping is not one to one: a closed connection and a temporary network failure share
    // -1005, so code that looks at the number treats them alike.
    const QList<Case> cases = {
        {QNetworkReply::ConnectionRefusedError, -1004}, {QNetworkReply::RemoteHostClosedError, -1005},
        {QNetworkReply::HostNotFoundError, -1003},      {QNetworkReply::TimeoutError, -1001},
        {QNetworkReply::OperationCanceledError, -999},  {QNetworkReply::SslHandshakeFailedError, -1200},
        {QNetworkReply::TemporaryNetworkFailureError, -1005}, {QNetworkReply::NetworkSessionFailedError, -1009},
        {QNetworkReply::InsecureRedirectError, -1022},  {QNetworkReply::UnknownNetworkError, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.error));
        EXPECT_EQ(LLMTransportError::codeFor(c.error), c.code);
    }
    EXPECT_EQ(LLMTransportError(LLMTransportError::timedOut).localizedDescription(), QStringLiteral("请求超时。"));
}

TEST(VekDecisionError, Texts)
{
    // Only this case shows its argument bare; the decoding and request errors put a fixed lead in
    // front of theirs.
    EXPECT_EQ(VekDecisionError::invalidRequest("至少需要一个问题。").errorDescription(), QStringLiteral("至少需要一个问题。"));
    EXPECT_EQ(VekDecisionError::decodingFailed("x").errorDescription(), QStringLiteral("无法解析 Vek 响应：x"));
    EXPECT_EQ(VekDecisionError::requestFailed("HTTP 500").errorDescription(), QStringLiteral("Vek 请求失败：HTTP 500"));
    EXPECT_EQ(VekDecisionError::missingAPIKey().errorDescription(), QStringLiteral("没有配置 Vek 所需的 API Key。"));
    EXPECT_EQ(VekDecisionError::invalidResponse().errorDescription(), QStringLiteral("Vek 返回了无效响应。"));
}
