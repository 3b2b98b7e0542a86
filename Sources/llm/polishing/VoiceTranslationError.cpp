#include "llm/polishing/VoiceTranslationError.h"

#include "configuration/L10n.h"

namespace {

QString describe(VoiceTranslationError::Case c, const QString& message)
{
    using Case = VoiceTranslationError::Case;
    switch (c) {
    case Case::requestFailed:
        return QStringLiteral(L10N_MARK("翻译服务请求失败：{0}")).replace(QStringLiteral("{0}"), message);
    case Case::emptyInput:
        return QStringLiteral(L10N_MARK("没有识别到可翻译文本。"));
    case Case::emptyResponse:
        return QStringLiteral(L10N_MARK("翻译服务没有返回译文。"));
    case Case::incompleteResponse:
        return QStringLiteral(L10N_MARK("翻译响应未完整结束，未回填不完整译文。"));
    case Case::missingAPIKey:
        if (message.isEmpty())
            return QStringLiteral(L10N_MARK("未配置语音翻译所需的服务凭据。"));
        return QStringLiteral(L10N_MARK(
                   "没有找到语音翻译密钥。请把密钥写入数据文件夹 {0} 中的 openai-api-key.txt，或设置环境变量 OPENAI_API_KEY，然后重试。"))
            .replace(QStringLiteral("{0}"), message);
    }
    return message;
}

} // namespace

VoiceTranslationError::VoiceTranslationError(Case c, QString message)
    : m_case(c)
    , m_message(std::move(message))
    , m_description(describe(c, m_message))
    , m_utf8(m_description.toUtf8())
{
}
