/*
 * Checks how ToolRuntime turns calls away, how ToolRecords shortens arguments and payloads for the
 * log, and how web errors become a category and a message for the user. The refusal test awaits
 * ToolRuntime::execute with a ToolRunFixture context and compares both the ToolResult and the
 * lines held by SharedDebugLog. The failure tests need no runtime: WebToolFailure::describe
 * classifies an exception, and WebSourceCollectionError joins the problems of several results into
 * one text. Messages are compared in full, so new wording has to be entered here as well.
 */
#include "ToolTestSupport.h"
#include "assistant/tools/ToolRuntime.h"
#include "assistant/tools/WebSourceCollectionError.h"
#include "llm/client/LLMTransportError.h"
#include "support/AwaitTask.h"
#include "support/SharedDebugLog.h"

#include <gtest/gtest.h>

namespace {

// The `auto` parameter keeps the concrete type of the error inside the pointer. A parameter of a
// base class would slice it, and describe() could no longer tell the kinds apart.
std::exception_ptr errorOf(auto error)
{
    return std::make_exception_ptr(error);
}

ToolResult failedFetch(const QString& host, const WebToolFailure& failure)
{
    ToolResult result;
    result.toolName = ToolName::webFetch;
    result.status = ToolExecutionStatus::failed;
    result.sourceHost = host;
    result.failure = failure;
    result.errorMessage = failure.message;
    return result;
}

} // namespace

// The same web search request is passed for each tool, so the different messages come from the
// tool's name alone.
TEST(ToolRuntime, RefusesDisabledUnconfirmedAndUnimplementedToolsWithoutRunningThem)
{
    ToolRunFixture f;
    SharedDebugLog log;
    struct Case {
        ToolName name;
        QString message;
    };
    // One row for each reason to refuse. The bash row in the tool table also needs confirmation,
    // yet the message is about not being enabled, so that reason comes first.
    const QList<Case> cases = {
        {ToolName::bash, QStringLiteral("工具未启用。")},
        {ToolName::draftReply, QStringLiteral("当前工具需要用户确认，不能自动执行。")},
        {ToolName::analyzeScreen, QStringLiteral("工具还没有可执行实现。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.name).toStdString());
        ToolCall call{.name = c.name, .arguments = WebSearchRequest{"q"}};
        const ToolResult result = awaitValue(ToolRuntime::execute(f.context(), call));
        EXPECT_EQ(result.status, ToolExecutionStatus::denied);
        // The result points back to its call through callID but has an id of its own, which keeps
        // the two records apart.
        EXPECT_EQ(result.callID, call.id);
        EXPECT_NE(result.id, call.id);
        EXPECT_EQ(result.summary, QStringLiteral("未执行"));
        EXPECT_EQ(result.errorMessage, c.message);
        EXPECT_FALSE(result.payload);
        // A denial is not a failure: the text is in errorMessage only, and `failure` stays empty
        // for tools that were tried and went wrong.
        EXPECT_FALSE(result.failure);
        EXPECT_FALSE(result.sourceHost);
        // Exact equality works because the fixture puts its scripted clock into the context; the
        // system clock would have moved on by now.
        EXPECT_EQ(result.startedAt, f.clock.now());
        // The log writes ids in upper case without braces, so the search key is built the same
        // way.
        const QString id = call.id.toString(QUuid::WithoutBraces).toUpper();
        EXPECT_EQ(log.linesWith(QStringLiteral("tool denied id=") + id),
                  QStringList{QStringLiteral("tool denied id=%1 name=%2 reason=%3").arg(id, toString(c.name), c.message)});
    }
}

TEST(ToolRuntime, ArgumentSummariesCutTheQueryAtOneHundredSixtyCharacters)
{
    // Characters are what a reader counts: an emoji with a modifier is one.
    const QString query = QString(499, QChar(u'问')) + QStringLiteral("!");
    // The query has 500 characters, 499 plus the exclamation mark, and the log keeps the first
    // 160. The cut applies to the query alone, so the count behind it survives.
    EXPECT_EQ(ToolRecords::logSummary(WebSearchRequest{query, 7}),
              QStringLiteral("query=") + QString(160, QChar(u'问')) + QStringLiteral(" count=7"));
    // This emoji is two code points of two UTF-16 units each, so 160 characters take 640 units.
    // Cutting at 160 units would keep only 40 of them.
    const QString emoji = QStringLiteral("👍🏽");
    QString wide;
    for (int i = 0; i < 170; ++i)
        wide += emoji;
    EXPECT_EQ(ToolRecords::leftCharacters(wide, 160).size(), 160 * emoji.size());
    EXPECT_EQ(ToolRecords::logSummary(WebFetchRequest{QUrl("https://pages.test/a"), 500}),
              QStringLiteral("host=pages.test maxChars=500"));
    // A relative URL has no host, so the log says unknown. The 24000 is the request's own default.
    EXPECT_EQ(ToolRecords::logSummary(WebFetchRequest{QUrl("relative/path")}), QStringLiteral("host=unknown maxChars=24000"));
    EXPECT_EQ(ToolRecords::logSummary(ScreenCaptureRequest{}),
              QStringLiteral("mode=auto maxFrames=8 delayMs=220 initialWindowMs=2500 inactivityMs=1200 maxDurationMs=8000"));

    SharedDebugLog log;
    ToolRunFixture f;
    ToolCall call{.name = ToolName::bash, .arguments = WebSearchRequest{query}};
    awaitValue(ToolRuntime::execute(f.context(), call));
    // The start line is written even though bash is then refused, so the arguments of refused
    // calls reach the log too and need the same cut.
    const QStringList start = log.linesWith(QStringLiteral("tool start id="));
    ASSERT_EQ(start.size(), 1);
    EXPECT_TRUE(start[0].endsWith(QStringLiteral(" name=bash query=") + QString(160, QChar(u'问')) + QStringLiteral(" count=5")));
}

TEST(ToolRuntime, PayloadSummariesCountCharactersAndFrames)
{
    // The é takes more than one byte in UTF-8, so chars=5 shows that the summary does not count
    // bytes.
    WebFetchResponse page{.finalURL = QUrl("https://pages.test/x"), .content = QStringLiteral("héllo"), .truncated = true};
    EXPECT_EQ(ToolRecords::summary(page), QStringLiteral("host=pages.test chars=5 truncated=true"));
    EXPECT_EQ(ToolRecords::summary(WebSearchResponse{"q", {}, QStringLiteral("answer")}), QStringLiteral("results=0"));
    ScreenCaptureResponse capture;
    // Three empty screenshots are enough for the frame count. Only the first gets a path, as
    // primaryScreenshotURL looks there and gives nothing when the list is empty.
    capture.screenshots.resize(3);
    capture.screenshots[0].filePath = QStringLiteral("/shots/first.png");
    capture.stopReason = ScreenCaptureResponse::visualIdleTimeout;
    EXPECT_EQ(ToolRecords::summary(capture), QStringLiteral("frames=3 stopReason=visual_idle_timeout"));
    EXPECT_EQ(capture.primaryScreenshotURL(), QStringLiteral("/shots/first.png"));
    EXPECT_FALSE(ScreenCaptureResponse{}.primaryScreenshotURL());
}

TEST(WebToolFailure, ClassifiesNetworkAndToolErrors)
{
    struct Case {
        std::exception_ptr error;
        QString category;
        QString message;
    };
    const QString connection = QStringLiteral("无法连接目标服务。请检查网络或链接，稍后重试。");
    const QString network = QStringLiteral("网络未连接或连接中断。请检查网络后重试。");
    const QString tls = QStringLiteral("无法建立安全连接或证书校验失败。可稍后重试，或直接粘贴正文。");
    // Several codes can share one sentence, as -1009 and -1005 do. A code without a sentence of
    // its own, such as -1011, stays in the network category and shows its number; a status such as
    // 302 does the same under http. Texts given to invalidResponse, invalidArguments and
    // blockedURL come through unchanged, while an exception of a foreign type becomes unknown with
    // its what() text.
    const QList<Case> cases = {
        {errorOf(LLMTransportError(-1001)), "timeout", QStringLiteral("请求超时，服务未在限定时间内完成响应。可稍后重试。")},
        {errorOf(LLMTransportError(-1009)), "network", network},
        {errorOf(LLMTransportError(-1005)), "network", network},
        {errorOf(LLMTransportError(-1003)), "connection", connection},
        {errorOf(LLMTransportError(-1006)), "connection", connection},
        {errorOf(LLMTransportError(-1004)), "connection", connection},
        {errorOf(LLMTransportError(-1022)), "secureConnection",
         QStringLiteral("链接的连接方式被系统安全策略拦截。请使用有效的 HTTPS 链接，或直接粘贴正文。")},
        {errorOf(LLMTransportError(-1200)), "secureConnection", tls},
        {errorOf(LLMTransportError(-1204)), "secureConnection", tls},
        {errorOf(LLMTransportError(-999)), "cancelled", QStringLiteral("请求已取消。")},
        {errorOf(LLMTransportError(-1011)), "network", QStringLiteral("请求发生网络错误（代码 -1011）。可检查网络后重试。")},
        {errorOf(WebToolError::httpStatus(401)), "accessDenied",
         QStringLiteral("网站拒绝访问，可能需要登录或不允许自动读取。可直接粘贴正文。")},
        {errorOf(WebToolError::httpStatus(403)), "accessDenied",
         QStringLiteral("网站拒绝访问，可能需要登录或不允许自动读取。可直接粘贴正文。")},
        {errorOf(WebToolError::httpStatus(404)), "notFound",
         QStringLiteral("网站返回页面不存在（HTTP 404）。请检查链接是否完整有效；页面也可能已删除或不公开。")},
        {errorOf(WebToolError::httpStatus(429)), "rateLimited", QStringLiteral("网站暂时限制请求（HTTP 429）。请稍后重试。")},
        {errorOf(WebToolError::httpStatus(503)), "server", QStringLiteral("网站服务异常（HTTP 503）。请稍后重试。")},
        {errorOf(WebToolError::httpStatus(302)), "http",
         QStringLiteral("网站返回 HTTP 302，未能读取正文。可检查链接或直接粘贴正文。")},
        {errorOf(WebToolError::invalidResponse("坏了")), "invalidResponse", QStringLiteral("坏了")},
        {errorOf(WebToolError::unsupportedContentType("image/png")), "contentUnavailable",
         QStringLiteral("暂不支持读取这种网页内容：image/png。")},
        {errorOf(WebToolError::responseTooLarge()), "contentUnavailable", QStringLiteral("网页内容超过 2 MB，已停止读取。")},
        {errorOf(WebToolError::emptyContent()), "contentUnavailable", QStringLiteral("网页没有提取到可读正文。")},
        {errorOf(WebToolError::invalidArguments("参数")), "requestBlocked", QStringLiteral("参数")},
        {errorOf(WebToolError::blockedURL("不行")), "requestBlocked", QStringLiteral("不行")},
        {errorOf(std::runtime_error("parse")), "unknown", QStringLiteral("请求失败：parse")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const WebToolFailure failure = WebToolFailure::describe(c.error);
        EXPECT_EQ(failure.category, c.category);
        EXPECT_EQ(failure.message, c.message);
    }
}

TEST(WebSourceCollectionError, DescribesEachDistinctFailureOnce)
{
    const WebToolFailure server = WebToolFailure::describe(errorOf(WebToolError::httpStatus(503)));
    ToolResult ok;
    ok.status = ToolExecutionStatus::succeeded;
    ok.toolName = ToolName::webFetch;
    // With no failed or denied result the description is empty, not a general sentence.
    EXPECT_EQ(WebSourceCollectionError({ok, ok}).errorDescription(), QString());

    ToolResult search;
    search.toolName = ToolName::webSearch;
    search.status = ToolExecutionStatus::failed;
    ToolResult denied;
    denied.toolName = ToolName::captureScreen;
    denied.status = ToolExecutionStatus::denied;
    denied.errorMessage = QStringLiteral("工具未启用。");
    // Five results give three lines, in order of first appearance. The two equal pages.test
    // failures merge and the success is dropped. The search carries no message, so it gets a
    // general sentence, and the denied tool is described by its errorMessage.
    const WebSourceCollectionError error(
        {failedFetch("pages.test", server), ok, failedFetch("pages.test", server), search, denied});
    EXPECT_EQ(error.errorDescription(), QStringLiteral("网页读取（pages.test）：网站服务异常（HTTP 503）。请稍后重试。\n"
                                                       "搜索服务：未返回可用结果。\n"
                                                       "工具：工具未启用。"));
}
