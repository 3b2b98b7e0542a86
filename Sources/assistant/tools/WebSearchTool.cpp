/*
 * Answers a query through one model call that is offered the web_search tool. execute() fixes the
 * configuration, validates the query and works out the dates it mentions; search() builds the
 * system prompt from these, sends the request and returns the trimmed text. An empty query or an
 * empty answer ends in a WebToolError.
 */
#include "assistant/tools/WebSearchTool.h"

#include "assistant/tools/WebToolError.h"
#include "assistant/tools/WebToolPlanner.h"
#include "configuration/L10n.h"
#include "configuration/PromptLibrary.h"
#include "diagnostics/AppLogger.h"

QCoro::Task<ToolPayload> WebSearchTool::execute(ToolContext context, ToolArguments arguments)
{
    // Must precede the other uses of the configuration, so the whole call reads one set of
    // settings. context is a by-value parameter, so the caller's object keeps its own
    // configuration.
    if (!context.llm.configuration.context().isPinned())
        context.llm.configuration = context.llm.configuration.withContext(context.llm.configuration.context().withSnapshot());
    const auto* request = std::get_if<WebSearchRequest>(&arguments);
    if (!request)
        throw WebToolError::invalidArguments(QString::fromUtf8(L10N_MARK("Web Search 参数类型不正确。")));
    const QString query = request->query.trimmed();
    if (query.isEmpty())
        throw WebToolError::invalidArguments(QString::fromUtf8(L10N_MARK("搜索词不能为空。")));
    const QString timeContext = WebToolPlanner::temporalContext(query, context.clock().now());
    const QString answer =
        co_await search(context.llm, query, std::max(1, request->minimumIndependentSources), timeContext, request->freshness);
    // The result list stays empty; any sources are found only in the answer's text.
    co_return WebSearchResponse{query, {}, answer};
}

QCoro::Task<QString> WebSearchTool::search(LLMCallContext context, QString query, int minimumIndependentSources,
                                           std::optional<QString> timeContext, std::optional<QString> freshness)
{
    // Refers into the by-value parameter, which lives in the coroutine frame, so it stays valid
    // across the co_await.
    const AppConfiguration& configuration = context.configuration;
    const QString model = configuration.openAIModel(OpenAIRequestScene::webSearch);
    // value_or() evaluates its argument even when timeContext is set, so the fallback text is
    // computed either way.
    const QString time = timeContext.value_or(WebToolPlanner::temporalContext(query, context.runtime.clock->now()));
    const QString freshnessLine = freshness ? QStringLiteral("时间范围偏好：") + *freshness + QStringLiteral("。") : QString();
    const QString system = PromptLibrary::text(PromptLibrary::Key::webSearchSystem, configuration) +
                           QStringLiteral("\n至少参考 ") + QString::number(minimumIndependentSources) +
                           QStringLiteral(" 个独立来源。\n") + time + QLatin1Char('\n') + freshnessLine;
    LLMResponsesRequest payload;
    payload.model = model;
    payload.input = {LLMResponsesInput{QStringLiteral("system"), {LLMResponsesContent{QStringLiteral("input_text"), system, {}}}},
                     LLMResponsesInput{QStringLiteral("user"), {LLMResponsesContent{QStringLiteral("input_text"), query, {}}}}};
    payload.maxOutputTokens = 1600;
    payload.tools = QList<LLMResponsesTool>{LLMResponsesTool{QStringLiteral("web_search")}};
    const double started = context.runtime.clock->uptime();
    LLMResponseCall call;
    call.payload = payload;
    call.timeout = 35;
    call.streamingEnabled = false;
    call.scene = OpenAIRequestScene::webSearch;
    // Trimming comes before the check below, so an answer of nothing but whitespace counts as
    // empty.
    const QString answer = (co_await LLMClient::response(context, call)).trimmed();
    if (answer.isEmpty())
        throw WebToolError::invalidResponse(QString::fromUtf8(L10N_MARK("搜索没有返回可用答案。")));
    // Uptime is in seconds: a difference of 1.25 is logged as 1250.
    const qint64 elapsedMs = qint64((context.runtime.clock->uptime() - started) * 1000);
    ORVANE_LOG(QStringLiteral("webSearch backend=responses toolChoice=auto elapsedMs=") + QString::number(elapsedMs) +
               QStringLiteral(" answerChars=") + QString::number(answer.size()));
    co_return answer;
}
