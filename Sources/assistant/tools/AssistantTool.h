#pragma once

#include "assistant/tools/ToolArguments.h"
#include "assistant/tools/ToolContext.h"
#include "model/assistant/ToolName.h"

#include <QCoro/QCoroTask>

// A runnable tool. It checks that the arguments hold its own case and throws
// WebToolError::invalidArguments otherwise. The tool must outlive the task it returns.
class AssistantTool {
public:
    virtual ~AssistantTool() = default;
    virtual ToolName name() const = 0;
    virtual QCoro::Task<ToolPayload> execute(ToolContext context, ToolArguments arguments) = 0;
};
