/*
 * Builds the user's text for each kind of failure and keeps a copy as the exception's what()
 * string.
 */
#include "configuration/ZenuCloudError.h"

#include "configuration/L10n.h"

// errorDescription() reads m_kind and m_status, so both must stay declared before m_what.
ZenuCloudError::ZenuCloudError(Kind kind, int status)
    : m_kind(kind)
    , m_status(status)
    , m_what(errorDescription().toStdString())
{
}

QString ZenuCloudError::errorDescription() const
{
    switch (m_kind) {
    case Kind::http:
        if (m_status == 401 || m_status == 403)
            return QStringLiteral(L10N_MARK("云端接口鉴权失败（{0}）。")).replace(QStringLiteral("{0}"), QString::number(m_status));
        return QStringLiteral(L10N_MARK("配置服务暂不可用（{0}）。")).replace(QStringLiteral("{0}"), QString::number(m_status));
    case Kind::invalidConfiguration: return QStringLiteral(L10N_MARK("云端配置格式不兼容。"));
    case Kind::missingClientKey: return QStringLiteral(L10N_MARK("未配置云端接口访问凭据。"));
    }
    return {};
}
