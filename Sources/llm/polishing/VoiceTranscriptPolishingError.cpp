/*
 * Turns a failure case into the Chinese text shown for it, built once in the constructor and kept
 * as both QString and UTF-8. Only requestFailed puts the carried message into its text.
 */
#include "llm/polishing/VoiceTranscriptPolishingError.h"

#include "configuration/L10n.h"

namespace {

QString describe(VoiceTranscriptPolishingError::Case c, const QString& message)
{
    using Case = VoiceTranscriptPolishingError::Case;
    switch (c) {
    case Case::requestFailed:
        return QStringLiteral(L10N_MARK("润色请求失败：{0}")).replace(QStringLiteral("{0}"), message);
    case Case::invalidOutput:
        return QStringLiteral(L10N_MARK("润色结果改变了关键内容，已使用原始转写。"));
    case Case::connectionTimedOut:
        return QStringLiteral(L10N_MARK("润色连接等待超时，已使用原始转写。"));
    case Case::contentStartTimedOut:
        return QStringLiteral(L10N_MARK("润色已连接但正文等待超时，已使用原始转写。"));
    case Case::streamStalled:
        return QStringLiteral(L10N_MARK("润色输出中断，已使用原始转写。"));
    case Case::completionTimedOut:
        return QStringLiteral(L10N_MARK("润色总耗时超限，已使用原始转写。"));
    case Case::emptyResponse:
        return QStringLiteral(L10N_MARK("润色没有返回内容，已使用原始转写。"));
    case Case::missingAPIKey:
        return QStringLiteral(L10N_MARK("没有配置润色所需的 API Key，已使用原始转写。"));
    case Case::incompleteResponse:
        return QStringLiteral(L10N_MARK("润色响应未完整结束，已使用原始转写。"));
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return message;
}

} // namespace

// Members initialise in declaration order, so describe must read m_message, not the moved-from
// parameter. m_utf8 owns the bytes what() points to.
VoiceTranscriptPolishingError::VoiceTranscriptPolishingError(Case c, QString message)
    : m_case(c)
    , m_message(std::move(message))
    , m_description(describe(c, m_message))
    , m_utf8(m_description.toUtf8())
{
}
