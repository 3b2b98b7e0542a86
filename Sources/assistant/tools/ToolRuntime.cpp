/*
 * Takes one tool call from registry lookup to a finished ToolResult and logs its start and its
 * end. The call passes three gates in order (enabled, allowed without confirmation, implemented),
 * and the first that fails ends it through deniedResult. Past them the tool runs, and its payload
 * or exception becomes a succeeded or failed result. Each outcome carries the call's id and name
 * and the same start time.
 */
#include "assistant/tools/ToolRuntime.h"

#include "assistant/tools/AssistantTool.h"
#include "assistant/tools/ToolRegistry.h"
#include "configuration/L10n.h"
#include "diagnostics/DebugLog.h"

namespace ToolRuntime {

namespace {

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

qint64 elapsedMs(const QDateTime& from, const QDateTime& to)
{
    return from.msecsTo(to);
}

// Reads the clock itself for the end time but takes the start from execute. The reason goes to
// both the log and errorMessage.
ToolResult deniedResult(const ToolContext& context, const ToolCall& call, const QDateTime& startedAt, const QString& message)
{
    const QDateTime completedAt = context.clock().now();
    DebugLog::shared().append([&] {
        return QStringLiteral("tool denied id=") + idText(call.id) + QStringLiteral(" name=") + toString(call.name) +
               QStringLiteral(" reason=") + message;
    });
    ToolResult result;
    result.callID = call.id;
    result.toolName = call.name;
    result.status = ToolExecutionStatus::denied;
    result.summary = QString::fromUtf8(L10N_MARK("未执行"));
    result.errorMessage = message;
    result.startedAt = startedAt;
    result.completedAt = completedAt;
    return result;
}

} // namespace

// Both parameters are taken by value, so they live in the coroutine's frame and stay valid while
// the tool is suspended.
QCoro::Task<ToolResult> execute(ToolContext context, ToolCall call)
{
    const QDateTime startedAt = context.clock().now();
    DebugLog::shared().append([&] {
        return QStringLiteral("tool start id=") + idText(call.id) + QStringLiteral(" name=") + toString(call.name) +
               QLatin1Char(' ') + ToolRecords::logSummary(call.arguments);
    });
    const auto descriptor = ToolRegistry::descriptor(call.name);
    // A name without a row gets the same answer as a disabled tool; the dereferences below rely on
    // this test.
    if (!descriptor || !descriptor->isEnabled)
        co_return deniedResult(context, call, startedAt, QString::fromUtf8(L10N_MARK("工具未启用。")));
    // The two conditions are independent: a writeLocal tool is refused even when its row sets
    // requiresConfirmation to false.
    if (descriptor->requiresConfirmation || descriptor->permission != ToolPermissionLevel::observe)
        co_return deniedResult(context, call, startedAt, QString::fromUtf8(L10N_MARK("当前工具需要用户确认，不能自动执行。")));
    std::unique_ptr<AssistantTool> tool = ToolRegistry::executableTool(call.name);
    if (!tool)
        co_return deniedResult(context, call, startedAt, QString::fromUtf8(L10N_MARK("工具还没有可执行实现。")));

    // Kept past the handler because the description and the log line below both read it.
    std::exception_ptr error;
    std::optional<ToolPayload> payload;
    try {
        payload.emplace(co_await tool->execute(context, call.arguments));
    } catch (...) {
        error = std::current_exception();
    }
    const QDateTime completedAt = context.clock().now();
    ToolResult result;
    result.callID = call.id;
    result.toolName = call.name;
    result.startedAt = startedAt;
    result.completedAt = completedAt;
    if (payload) {
        result.status = ToolExecutionStatus::succeeded;
        // Must come before the move below, which empties what the summary is made from.
        result.summary = ToolRecords::summary(*payload);
        result.payload = std::move(payload);
        DebugLog::shared().append([&] {
            return QStringLiteral("tool success id=") + idText(call.id) + QStringLiteral(" name=") + toString(call.name) +
                   QStringLiteral(" totalMs=") + QString::number(elapsedMs(startedAt, completedAt)) + QLatin1Char(' ') +
                   result.summary;
        });
        co_return result;
    }
    // Reached only without a payload, so error holds the exception caught above.
    const WebToolFailure failure = WebToolFailure::describe(error);
    if (const auto* fetch = std::get_if<WebFetchRequest>(&call.arguments))
        result.sourceHost = fetch->url.host();
    // The log gets at most 240 characters of the message; the result keeps it whole.
    DebugLog::shared().append([&] {
        const auto [domain, code] = WebToolFailure::domainAndCode(error);
        return QStringLiteral("tool failed id=") + idText(call.id) + QStringLiteral(" trace=") + idText(call.trace()) +
               QStringLiteral(" name=") + toString(call.name) + QStringLiteral(" totalMs=") +
               QString::number(elapsedMs(startedAt, completedAt)) + QStringLiteral(" category=") + failure.category +
               QStringLiteral(" domain=") + domain + QStringLiteral(" code=") + QString::number(code) +
               QStringLiteral(" error=") + ToolRecords::leftCharacters(failure.message, 240);
    });
    result.status = ToolExecutionStatus::failed;
    result.summary = QString::fromUtf8(L10N_MARK("执行失败"));
    result.errorMessage = failure.message;
    result.failure = failure;
    co_return result;
}

} // namespace ToolRuntime
