/*
 * Builds the error's message from its case and detail once, at construction, and keeps it as UTF-8
 * too.
 */
#include "llm/VekDecisionError.h"

namespace {

QString describe(VekDecisionError::Case c, const QString& detail)
{
    using Case = VekDecisionError::Case;
    switch (c) {
    case Case::invalidRequest:
        return detail;
    case Case::decodingFailed:
        return QStringLiteral("无法解析 Vek 响应：") + detail;
    case Case::requestFailed:
        return QStringLiteral("Vek 请求失败：") + detail;
    case Case::missingAPIKey:
        return QStringLiteral("没有配置 Vek 所需的 API Key。");
    case Case::invalidResponse:
        return QStringLiteral("Vek 返回了无效响应。");
    }
    return detail;
}

} // namespace

// Each initialiser reads a member set before it, and `detail` is already moved from by then, so
// the header has to declare m_detail, m_description and m_utf8 in this order.
VekDecisionError::VekDecisionError(Case c, QString detail)
    : m_case(c)
    , m_detail(std::move(detail))
    , m_description(describe(c, m_detail))
    , m_utf8(m_description.toUtf8())
{
}
