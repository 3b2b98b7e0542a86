#pragma once

#include "model/json/EnumStrings.h"
#include "model/json/JsonFieldCoder.h"
#include "model/assistant/TaskFrame.h"
#include "model/assistant/ToolName.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class AssistantTool;

// What a tool may do, from least to most.
enum class ToolPermissionLevel { observe, writeLocal, externalSend, execute, destructive };

template <>
struct EnumTraits<ToolPermissionLevel> {
    static constexpr const char* typeName = "ToolPermissionLevel";
    static constexpr EnumName<ToolPermissionLevel> names[] = {
        {ToolPermissionLevel::observe, "observe"},
        {ToolPermissionLevel::writeLocal, "writeLocal"},
        {ToolPermissionLevel::externalSend, "externalSend"},
        {ToolPermissionLevel::execute, "execute"},
        {ToolPermissionLevel::destructive, "destructive"},
    };
};

// One row of the registry. The title is a Chinese interface text.
struct ToolDescriptor {
    ToolName name = ToolName::answerInChat;
    QString title;
    ToolPermissionLevel permission = ToolPermissionLevel::observe;
    bool isEnabled = false;
    bool requiresConfirmation = true;

    QString id() const { return toString(name); }
    QJsonObject toJson() const;
    // Every key is required; the name reads tolerantly, the permission strictly.
    static ToolDescriptor fromJson(const QJsonObject& object);
    bool operator==(const ToolDescriptor&) const = default;
};

// The fixed table of the assistant's tools; nothing changes it at run time.
namespace ToolRegistry {

const QList<ToolDescriptor>& tools();
std::optional<ToolDescriptor> descriptor(ToolName name);
// A fresh runnable tool, or none for the names without an implementation.
std::unique_ptr<AssistantTool> executableTool(ToolName name);
// The tool a request points at: its intent, its suggested action, then its words.
std::optional<ToolName> toolCandidateName(const TaskFrame& frame);
// The gate's reason for the request, or none when the gate has no decision.
std::optional<QString> riskSummary(const TaskFrame& frame);

} // namespace ToolRegistry
