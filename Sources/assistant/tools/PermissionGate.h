#pragma once

#include "model/json/EnumStrings.h"
#include "model/assistant/TaskFrame.h"
#include "model/assistant/ToolName.h"

#include <QJsonObject>
#include <QString>

#include <optional>

enum class ActionPermissionOutcome { allow, requireConfirmation, deny };

template <>
struct EnumTraits<ActionPermissionOutcome> {
    static constexpr const char* typeName = "ActionPermissionOutcome";
    static constexpr EnumName<ActionPermissionOutcome> names[] = {
        {ActionPermissionOutcome::allow, "allow"},
        {ActionPermissionOutcome::requireConfirmation, "requireConfirmation"},
        {ActionPermissionOutcome::deny, "deny"},
    };
};

// The gate's answer for one request; the reason is a Chinese interface text.
struct ActionPermissionDecision {
    ToolName toolName = ToolName::answerInChat;
    ActionPermissionOutcome outcome = ActionPermissionOutcome::deny;
    RiskLevel riskLevel = RiskLevel::high;
    QString reason;

    QJsonObject toJson() const;
    // Every key is required.
    static ActionPermissionDecision fromJson(const QJsonObject& object);
    bool operator==(const ActionPermissionDecision&) const = default;
};

// Whether the tool a request points at may run, needs confirmation or is refused. Pure.
namespace PermissionGate {

// None when the request concerns no tool and carries no risk.
std::optional<ActionPermissionDecision> evaluate(const TaskFrame& needFrame);

} // namespace PermissionGate
