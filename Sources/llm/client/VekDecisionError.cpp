/*
 * Builds the user-facing message of a decision-service error once, at construction, from its case
 * and detail.
 */
#include "llm/client/VekDecisionError.h"

#include "configuration/L10n.h"

namespace {

QString describe(VekDecisionError::Case c, const QString& detail)
{
    using Case = VekDecisionError::Case;
    switch (c) {
    case Case::invalidRequest:
        return detail;
    case Case::decodingFailed:
        return QStringLiteral(L10N_MARK("无法解析 Vek 响应：{0}")).replace(QStringLiteral("{0}"), detail);
    case Case::requestFailed:
        return QStringLiteral(L10N_MARK("Vek 请求失败：{0}")).replace(QStringLiteral("{0}"), detail);
    case Case::missingAPIKey:
        return QStringLiteral(L10N_MARK("没有配置 Vek 所需的 API Key。"));
    case Case::invalidResponse:
        return QStringLiteral(L10N_MARK("Vek 返回了无效响应。"));
    }
    return detail;
}

} // namespace

// `describe` must read `m_detail`, since `detail` has already been moved from. This relies on
// `m_detail` being declared before `m_description`, and that before `m_utf8`.
VekDecisionError::VekDecisionError(Case c, QString detail)
    : m_case(c)
    , m_detail(std::move(detail))
    , m_description(describe(c, m_detail))
    , m_utf8(m_description.toUtf8())
{
}
