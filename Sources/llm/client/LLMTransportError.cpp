/*
 * Maps Qt's network errors to the fixed codes of `LLMTransportError` and gives each code a message
 * for the user. `fromNetworkError` runs `codeFor` and then the constructor, which builds the
 * message once and stores it as both `QString` and UTF-8. `LLMRetryPolicy` tests the same codes,
 * so a change in the mapping also changes which failures are retried.
 */
#include "llm/client/LLMTransportError.h"

#include "configuration/L10n.h"

namespace {

QString describe(int code)
{
    switch (code) {
    case LLMTransportError::cancelled:
        return QStringLiteral(L10N_MARK("已取消"));
    case LLMTransportError::timedOut:
        return QStringLiteral(L10N_MARK("请求超时。"));
    case LLMTransportError::unsupportedURL:
        return QStringLiteral(L10N_MARK("不支持的网址。"));
    case LLMTransportError::cannotFindHost:
        return QStringLiteral(L10N_MARK("未能找到使用指定主机名的服务器。"));
    case LLMTransportError::cannotConnectToHost:
        return QStringLiteral(L10N_MARK("未能连接到服务器。"));
    case LLMTransportError::networkConnectionLost:
        return QStringLiteral(L10N_MARK("网络连接已中断。"));
    case LLMTransportError::dnsLookupFailed:
        return QStringLiteral(L10N_MARK("域名解析失败。"));
    case LLMTransportError::httpTooManyRedirects:
        return QStringLiteral(L10N_MARK("重定向次数过多。"));
    case LLMTransportError::resourceUnavailable:
        return QStringLiteral(L10N_MARK("请求的资源不可用。"));
    case LLMTransportError::notConnectedToInternet:
        return QStringLiteral(L10N_MARK("似乎已断开与互联网的连接。"));
    case LLMTransportError::badServerResponse:
        return QStringLiteral(L10N_MARK("服务器的响应无效。"));
    case LLMTransportError::userAuthenticationRequired:
        return QStringLiteral(L10N_MARK("需要进行身份验证。"));
    case LLMTransportError::insecureRedirect:
        return QStringLiteral(L10N_MARK("服务器要求转到不安全的地址，已拒绝。"));
    case LLMTransportError::secureConnectionFailed:
        return QStringLiteral(L10N_MARK("发生了 SSL 错误，无法建立与该服务器的安全连接。"));
    case LLMTransportError::cannotLoadFromNetwork:
        return QStringLiteral(L10N_MARK("无法从网络载入。"));
    // The constructor takes any int, so codes outside the enum, like `unknown` itself, end up
    // here.
    default:
        return QStringLiteral(L10N_MARK("发生未知的网络错误。"));
    }
}

} // namespace

// The members depend on their order of declaration: the text must exist before its UTF-8 copy is
// made. Keeping that copy in the object keeps the pointer from `what()` valid as long as the error
// lives.
LLMTransportError::LLMTransportError(int code)
    : m_code(code)
    , m_description(describe(code))
    , m_utf8(m_description.toUtf8())
{
}

// Several Qt errors share one code, so the original cannot be recovered from the result.
// `dnsLookupFailed` and `cannotLoadFromNetwork` are not produced here; failed name lookups arrive
// as `cannotFindHost`.
int LLMTransportError::codeFor(QNetworkReply::NetworkError error)
{
    using N = QNetworkReply;
    switch (error) {
    case N::ConnectionRefusedError:
    case N::ProxyConnectionRefusedError:
        return cannotConnectToHost;
    case N::RemoteHostClosedError:
    case N::ProxyConnectionClosedError:
    // Grouped with dropped connections, a temporary network failure counts as retryable in
    // `LLMRetryPolicy`.
    case N::TemporaryNetworkFailureError:
        return networkConnectionLost;
    case N::HostNotFoundError:
    case N::ProxyNotFoundError:
        return cannotFindHost;
    case N::TimeoutError:
    case N::ProxyTimeoutError:
        return timedOut;
    // Cancelling keeps its own code, which is not on the retry list, so a cancelled request is not
    // started again.
    case N::OperationCanceledError:
        return cancelled;
    case N::SslHandshakeFailedError:
        return secureConnectionFailed;
    case N::NetworkSessionFailedError:
    case N::BackgroundRequestNotAllowedError:
        return notConnectedToInternet;
    case N::TooManyRedirectsError:
        return httpTooManyRedirects;
    case N::InsecureRedirectError:
        return insecureRedirect;
    case N::ProxyAuthenticationRequiredError:
    case N::AuthenticationRequiredError:
        return userAuthenticationRequired;
    case N::ProtocolUnknownError:
    case N::ProtocolInvalidOperationError:
        return unsupportedURL;
    case N::ProtocolFailure:
        return badServerResponse;
    case N::ContentNotFoundError:
    case N::ContentGoneError:
        return resourceUnavailable;
    default:
        return unknown;
    }
}
