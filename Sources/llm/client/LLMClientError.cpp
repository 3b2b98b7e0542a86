/*
 * Builds the text of each error once, at construction, and stores it together with its UTF-8
 * bytes. That lets what() hand out a pointer that stays valid as long as the exception object
 * does.
 */
#include "llm/client/LLMClientError.h"

#include "configuration/L10n.h"

namespace {

QString describe(LLMClientError::Case c, const QString& detail, bool requiresAccountBackend, const QString& keyFilePath)
{
    using Case = LLMClientError::Case;
    switch (c) {
    case Case::requestFailed:
        return detail;
    case Case::streamingUnsupported:
        return QStringLiteral(L10N_MARK("当前接口不支持流式输出：{0}")).replace(QStringLiteral("{0}"), detail);
    case Case::streamInterrupted:
        return QStringLiteral(L10N_MARK("网络连接中断，回答可能不完整：{0}")).replace(QStringLiteral("{0}"), detail);
    case Case::missingAPIKey:
        // With an account backend the key file path is not mentioned, so the path passed in has no
        // effect on the text.
        if (requiresAccountBackend)
            return QStringLiteral(L10N_MARK("AI 服务暂不可用，请刷新账户状态或联系管理员检查模型配置。"));
        return QStringLiteral(L10N_MARK("还没有配置 OpenAI API Key。请把 key 写入 {0}。")).replace(QStringLiteral("{0}"), keyFilePath);
    case Case::requestTimedOut:
        return QStringLiteral(L10N_MARK("AI 服务响应超时，请稍后重试。"));
    case Case::emptyResponse:
        return QStringLiteral(L10N_MARK("模型没有返回内容。"));
    }
    return detail;
}

} // namespace

// Relies on the order in which the class declares its members: m_detail is filled before
// describe() reads it, and m_description before it is converted. The parameter detail is already
// moved from by then, so describe() must get m_detail.
LLMClientError::LLMClientError(Case c, QString detail, bool requiresAccountBackend, QString keyFilePath)
    : m_case(c)
    , m_detail(std::move(detail))
    , m_description(describe(c, m_detail, requiresAccountBackend, keyFilePath))
    , m_utf8(m_description.toUtf8())
{
}

LLMClientError LLMClientError::missingAPIKey(bool requiresAccountBackend, QString keyFilePath)
{
    return LLMClientError(Case::missingAPIKey, {}, requiresAccountBackend, std::move(keyFilePath));
}

// The bytes come from the member message, as text has been moved from.
LLMHTTPFailure::LLMHTTPFailure(int status, QString text, std::optional<double> delay)
    : statusCode(status)
    , message(std::move(text))
    , retryAfter(delay)
    , m_utf8(message.toUtf8())
{
}
