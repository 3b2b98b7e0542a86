#pragma once

#include "assistant/tools/WebFetchRequest.h"
#include "assistant/tools/WebSearchRequest.h"
#include "model/assistant/ToolName.h"
#include "platform/screen/ScreenCaptureRequestRules.h"
#include "screen/ScreenCaptureResponse.h"

#include <QString>

#include <variant>

// A tool's input: one record per runnable tool.
using ToolArguments = std::variant<WebSearchRequest, WebFetchRequest, ScreenCaptureRequest>;
// A successful tool's output, with the same three cases.
using ToolPayload = std::variant<WebSearchResponse, WebFetchResponse, ScreenCaptureResponse>;

namespace ToolRecords {

// One line describing the arguments, for the log.
QString logSummary(const ToolArguments& arguments);
// One line describing a payload; the summary of a successful result.
QString summary(const ToolPayload& payload);
// The tool an argument record belongs to.
ToolName toolName(const ToolArguments& arguments);
// A string's length in user-perceived characters (grapheme clusters).
qsizetype characterCount(const QString& text);
// The first `count` user-perceived characters.
QString leftCharacters(const QString& text, qsizetype count);

} // namespace ToolRecords
