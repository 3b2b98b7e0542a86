#include "assistant/tools/PermissionGate.h"

#include "assistant/tools/ToolRegistry.h"
#include "configuration/L10n.h"

#include <algorithm>

namespace {

QString text(const char* literal)
{
    return QString::fromUtf8(literal);
}

template <NamedEnum E>
E requiredEnum(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        throw JsonDecodingError(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
    const auto parsed = value.isString() ? fromString<E>(value.toString()) : std::nullopt;
    if (!parsed) {
        JsonDecodingError error(QStringLiteral("not a %1").arg(QLatin1String(EnumTraits<E>::typeName)));
        error.prependKey(QLatin1String(key));
        throw error;
    }
    return *parsed;
}

} // namespace

QJsonObject ActionPermissionDecision::toJson() const
{
    return {{"toolName", toString(toolName)},
            {"outcome", toString(outcome)},
            {"riskLevel", toString(riskLevel)},
            {"reason", reason}};
}

ActionPermissionDecision ActionPermissionDecision::fromJson(const QJsonObject& object)
{
    ActionPermissionDecision decision;
    const QJsonValue name = object.value(QStringLiteral("toolName"));
    if (!name.isString())
        throw JsonDecodingError(QStringLiteral("toolName: expected a string"));
    decision.toolName = fromString<ToolName>(name.toString()).value_or(ToolName::answerInChat);
    decision.outcome = requiredEnum<ActionPermissionOutcome>(object, "outcome");
    decision.riskLevel = requiredEnum<RiskLevel>(object, "riskLevel");
    const QJsonValue reason = object.value(QStringLiteral("reason"));
    if (!reason.isString())
        throw JsonDecodingError(QStringLiteral("reason: expected a string"));
    decision.reason = reason.toString();
    return decision;
}

namespace PermissionGate {

std::optional<ActionPermissionDecision> evaluate(const TaskFrame& frame)
{
    using O = ActionPermissionOutcome;
    const auto candidate = ToolRegistry::toolCandidateName(frame);
    if (!candidate) {
        if (frame.riskLevel == RiskLevel::low && !frame.requiresConfirmation)
            return std::nullopt;
        return ActionPermissionDecision{
            ToolName::answerInChat, O::requireConfirmation, frame.riskLevel,
            text(L10N_MARK("这个请求被需求理解器标记为有风险，但还没有匹配到可安全执行的工具；本轮只记录候选，不执行。"))};
    }
    const auto descriptor = ToolRegistry::descriptor(*candidate);
    if (!descriptor)
        return ActionPermissionDecision{*candidate, O::deny, RiskLevel::high, text(L10N_MARK("工具未注册，不能执行。"))};
    if (*candidate == ToolName::draftReply) {
        if (frame.requiresConfirmation)
            return ActionPermissionDecision{*candidate, O::requireConfirmation, frame.riskLevel,
                                            text(L10N_MARK("回复对象仍需确认，暂不写入草稿。"))};
        return ActionPermissionDecision{*candidate, O::allow, RiskLevel::low,
                                        text(L10N_MARK("只写入当前输入框草稿，不发送，允许执行。"))};
    }
    const ToolPermissionLevel permission = descriptor->permission;
    if (permission == ToolPermissionLevel::destructive)
        return ActionPermissionDecision{*candidate, O::deny, RiskLevel::high,
                                        text(L10N_MARK("这是破坏性操作，当前版本默认禁止执行，只保留审计记录。"))};
    const bool outward = permission == ToolPermissionLevel::externalSend || permission == ToolPermissionLevel::execute;
    if (!descriptor->requiresConfirmation && !frame.requiresConfirmation && frame.riskLevel == RiskLevel::low && !outward) {
        if (descriptor->isEnabled)
            return ActionPermissionDecision{*candidate, O::allow, RiskLevel::low, text(L10N_MARK("权限检查通过。"))};
        return ActionPermissionDecision{*candidate, O::deny, RiskLevel::medium, text(L10N_MARK("工具当前未启用。"))};
    }
    const RiskLevel floor = outward ? RiskLevel::high : RiskLevel::medium;
    const QString reason = descriptor->isEnabled
                               ? text(L10N_MARK("该动作会改变外部状态，确认后才能执行。"))
                               : text(L10N_MARK("该动作会改变外部状态，当前工具尚未启用，本轮只生成候选或草稿。"));
    return ActionPermissionDecision{*candidate, O::requireConfirmation, std::max(frame.riskLevel, floor), reason};
}

} // namespace PermissionGate
