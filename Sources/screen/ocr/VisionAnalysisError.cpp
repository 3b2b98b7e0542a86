#include "screen/ocr/VisionAnalysisError.h"

#include "configuration/L10n.h"

VisionAnalysisError::VisionAnalysisError(Case c, QString description)
    : m_case(c)
    , m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}

VisionAnalysisError VisionAnalysisError::missingAPIKey(const QString& keyFilePath)
{
    return {Case::missingAPIKey,
            QStringLiteral(L10N_MARK("还没有配置 OpenAI API Key。请把 key 写入 {0}。")).replace(QStringLiteral("{0}"), keyFilePath)};
}

VisionAnalysisError VisionAnalysisError::emptyResponse()
{
    return {Case::emptyResponse, QStringLiteral(L10N_MARK("视觉模型没有返回内容。"))};
}

VisionScreenshotReadError::VisionScreenshotReadError(const QString& path, const QString& reason)
    : m_description(QStringLiteral(L10N_MARK("无法读取截图文件：{0}"))
                        .replace(QStringLiteral("{0}"), reason.isEmpty() ? path : reason))
    , m_utf8(m_description.toUtf8())
{
}
