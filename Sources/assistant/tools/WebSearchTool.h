#pragma once

#include "assistant/tools/AssistantTool.h"
#include "assistant/tools/WebSearchRequest.h"

#include <optional>

// Answers a question from live web facts: the model of the web-search task with the
// service's web search tool, its answer passed on unchanged.
class WebSearchTool final : public AssistantTool {
public:
    ToolName name() const override { return ToolName::webSearch; }
    // Runs under the run's pinned configuration, or pins the current one for the call.
    QCoro::Task<ToolPayload> execute(ToolContext context, ToolArguments arguments) override;

    static QCoro::Task<QString> search(LLMCallContext context, QString query, int minimumIndependentSources,
                                       std::optional<QString> timeContext, std::optional<QString> freshness);
};
