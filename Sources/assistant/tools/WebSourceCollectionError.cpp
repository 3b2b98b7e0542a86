/*
 * Keeps all results of a research step and builds from the unsuccessful ones a message with one
 * line per distinct failure.
 */
#include "assistant/tools/WebSourceCollectionError.h"

#include "configuration/L10n.h"

WebSourceCollectionError::WebSourceCollectionError(QList<ToolResult> results)
    : m_results(std::move(results))
{
    QStringList lines;
    for (const ToolResult& result : m_results) {
        if (result.status == ToolExecutionStatus::succeeded)
            continue;
        QString line = result.toolName == ToolName::webFetch    ? QString::fromUtf8(L10N_MARK("网页读取"))
                       : result.toolName == ToolName::webSearch ? QString::fromUtf8(L10N_MARK("搜索服务"))
                                                                : QString::fromUtf8(L10N_MARK("工具"));
        if (result.sourceHost)
            line += QStringLiteral("（") + *result.sourceHost + QStringLiteral("）");
        line += QStringLiteral("：");
        // The structured failure wins over the plain error message, and a fixed sentence stands in
        // when both are absent.
        if (result.failure)
            line += result.failure->message;
        else if (result.errorMessage)
            line += *result.errorMessage;
        else
            line += QString::fromUtf8(L10N_MARK("未返回可用结果。"));
        // Two identical failures on one host give one line; on two hosts they give two, since the
        // host is part of the line.
        if (!lines.contains(line))
            lines.append(line);
    }
    m_description = lines.join(QLatin1Char('\n'));
    // Kept as a member so that the pointer returned by what() lives as long as this object.
    m_utf8 = m_description.toUtf8();
}
