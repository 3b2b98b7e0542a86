#pragma once

#include "assistant/tools/ToolArguments.h"
#include "assistant/tools/WebToolError.h"
#include "model/json/EnumStrings.h"
#include "model/assistant/ToolName.h"

#include <QDateTime>
#include <QUuid>

#include <optional>

enum class ToolExecutionStatus { succeeded, failed, denied };

template <>
struct EnumTraits<ToolExecutionStatus> {
    static constexpr const char* typeName = "ToolExecutionStatus";
    static constexpr EnumName<ToolExecutionStatus> names[] = {
        {ToolExecutionStatus::succeeded, "succeeded"},
        {ToolExecutionStatus::failed, "failed"},
        {ToolExecutionStatus::denied, "denied"},
    };
};

// One call of a tool. Without a trace the call's own id names its run.
struct ToolCall {
    QUuid id = QUuid::createUuid();
    std::optional<QUuid> traceID;
    ToolName name = ToolName::answerInChat;
    ToolArguments arguments;

    QUuid trace() const { return traceID.value_or(id); }
};

// How a call ended. The payload only on success; the message and the failure for the
// user on failure or denial.
struct ToolResult {
    QUuid id = QUuid::createUuid();
    QUuid callID;
    ToolName toolName = ToolName::answerInChat;
    ToolExecutionStatus status = ToolExecutionStatus::failed;
    QString summary;
    std::optional<ToolPayload> payload;
    std::optional<QString> errorMessage;
    QDateTime startedAt;
    QDateTime completedAt;
    std::optional<WebToolFailure> failure;
    // For a failed page fetch: the requested host.
    std::optional<QString> sourceHost;
};
