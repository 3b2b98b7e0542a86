#pragma once

#include "assistant/tools/ToolCall.h"
#include "assistant/tools/ToolContext.h"

#include <QCoro/QCoroTask>

// Runs tool calls: checks the registry, runs the tool and always answers with a result.
namespace ToolRuntime {

// Never throws: errors become failed results, refusals denied ones.
QCoro::Task<ToolResult> execute(ToolContext context, ToolCall call);

} // namespace ToolRuntime
