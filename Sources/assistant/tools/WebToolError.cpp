/*
 * Builds the texts of WebToolError and maps arbitrary exceptions to what the user and the log see.
 * A WebToolError computes its description once, on construction. The three WebToolFailure
 * functions each rethrow the given exception_ptr and sort it by type: describe() yields a category
 * with a message, localizedDescription() a bare text, domainAndCode() a name with a number. The
 * pointer must not be null, as std::rethrow_exception requires an exception to throw.
 */
#include "assistant/tools/WebToolError.h"

#include "configuration/L10n.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMTransportError.h"
#include "model/json/JsonFieldCoder.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "screen/ScreenCaptureError.h"

namespace {

// Fills the placeholder after decoding the template from UTF-8; every "{0}" in it is replaced.
QString fill(const char* templateText, const QString& value)
{
    return QString::fromUtf8(templateText).replace(QStringLiteral("{0}"), value);
}

// The first three cases carry their complete sentence in text; the others use a fixed sentence,
// two of them with a value filled in.
QString describeOwn(WebToolError::Case c, const QString& text, int status)
{
    using C = WebToolError::Case;
    switch (c) {
    case C::invalidArguments:
    case C::invalidResponse:
    case C::blockedURL: return text;
    case C::httpStatus: return fill(L10N_MARK("网页读取失败：HTTP {0}。"), QString::number(status));
    case C::unsupportedContentType: return fill(L10N_MARK("暂不支持读取这种网页内容：{0}。"), text);
    case C::responseTooLarge: return QString::fromUtf8(L10N_MARK("网页内容超过 2 MB，已停止读取。"));
    case C::emptyContent: return QString::fromUtf8(L10N_MARK("网页没有提取到可读正文。"));
    }
    return text;
}

// Codes that call for the same advice share one message. An unlisted code still gives category
// "network" and appears in the text, so it can be reported.
WebToolFailure networkFailure(int code)
{
    switch (code) {
    case -1001: return {"timeout", QString::fromUtf8(L10N_MARK("请求超时，服务未在限定时间内完成响应。可稍后重试。"))};
    case -1009:
    case -1005: return {"network", QString::fromUtf8(L10N_MARK("网络未连接或连接中断。请检查网络后重试。"))};
    case -1003:
    case -1006:
    case -1004: return {"connection", QString::fromUtf8(L10N_MARK("无法连接目标服务。请检查网络或链接，稍后重试。"))};
    case -1022:
        return {"secureConnection",
                QString::fromUtf8(L10N_MARK("链接的连接方式被系统安全策略拦截。请使用有效的 HTTPS 链接，或直接粘贴正文。"))};
    case -1200:
    case -1201:
    case -1202:
    case -1203:
    case -1204:
        return {"secureConnection", QString::fromUtf8(L10N_MARK("无法建立安全连接或证书校验失败。可稍后重试，或直接粘贴正文。"))};
    case -999: return {"cancelled", QString::fromUtf8(L10N_MARK("请求已取消。"))};
    default: return {"network", fill(L10N_MARK("请求发生网络错误（代码 {0}）。可检查网络后重试。"), QString::number(code))};
    }
}

WebToolFailure ownFailure(const WebToolError& error)
{
    using C = WebToolError::Case;
    switch (error.kind()) {
    // Here the status is turned into advice, so the message differs from errorDescription().
    // Single codes are tested before the range: 503 gives "server", while 418 matches nothing and
    // ends as "http" with its number.
    case C::httpStatus: {
        const int code = error.statusCode();
        if (code == 401 || code == 403)
            return {"accessDenied", QString::fromUtf8(L10N_MARK("网站拒绝访问，可能需要登录或不允许自动读取。可直接粘贴正文。"))};
        if (code == 404)
            return {"notFound", QString::fromUtf8(L10N_MARK(
                                    "网站返回页面不存在（HTTP 404）。请检查链接是否完整有效；页面也可能已删除或不公开。"))};
        if (code == 429)
            return {"rateLimited", QString::fromUtf8(L10N_MARK("网站暂时限制请求（HTTP 429）。请稍后重试。"))};
        if (code >= 500 && code <= 599)
            return {"server", fill(L10N_MARK("网站服务异常（HTTP {0}）。请稍后重试。"), QString::number(code))};
        return {"http", fill(L10N_MARK("网站返回 HTTP {0}，未能读取正文。可检查链接或直接粘贴正文。"), QString::number(code))};
    }
    case C::invalidResponse: return {"invalidResponse", error.errorDescription()};
    case C::unsupportedContentType:
    case C::responseTooLarge:
    case C::emptyContent: return {"contentUnavailable", error.errorDescription()};
    case C::invalidArguments:
    // Bad arguments and refused addresses share a category; the message tells them apart.
    case C::blockedURL: return {"requestBlocked", error.errorDescription()};
    }
    return {"unknown", error.errorDescription()};
}

} // namespace

// text is moved into m_text first, so the description must be built from m_text. This relies on
// the declaration order of the members, which sets the initialization order.
WebToolError::WebToolError(Case c, QString text, int status)
    : m_case(c)
    , m_text(std::move(text))
    , m_status(status)
    , m_description(describeOwn(c, m_text, status))
    , m_utf8(m_description.toUtf8())
{
}

WebToolFailure WebToolFailure::describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMTransportError& e) {
        return networkFailure(e.code());
    } catch (const WebToolError& e) {
        return ownFailure(e);
    } catch (const ScreenCaptureError&) {
        // sentence() takes the exception_ptr itself, which is why the caught object has no name.
        return {"screenCapture", ScreenCaptureError::sentence(error)};
    } catch (const ScreenCaptureFailure&) {
        return {"screenCapture", ScreenCaptureError::sentence(error)};
    } catch (...) {
    }
    // Reached by every type without a handler above, LLMClientError and LLMHTTPFailure among them;
    // their own text is wrapped in a general sentence.
    return {"unknown", fill(L10N_MARK("请求失败：{0}"), localizedDescription(error))};
}

// The first matching handler wins, so the std::exception handler must stay behind the specific
// ones; placed earlier it would replace their localized text with what().
QString WebToolFailure::localizedDescription(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WebToolError& e) {
        return e.errorDescription();
    } catch (const LLMTransportError& e) {
        return e.localizedDescription();
    } catch (const LLMClientError& e) {
        return e.errorDescription();
    } catch (const LLMHTTPFailure& e) {
        return e.errorDescription();
    } catch (const ScreenCaptureError& e) {
        return e.errorDescription();
    } catch (const ScreenCaptureFailure&) {
        return ScreenCaptureError::sentence(error);
    } catch (const JsonDecodingError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    // Only for thrown objects that match no handler above, such as an int.
    return QStringLiteral("unknown error");
}

std::pair<QString, int> WebToolFailure::domainAndCode(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMTransportError& e) {
        return {QStringLiteral("URLLoading"), e.code()};
    } catch (const WebToolError& e) {
        // An HTTP error reports its status, for example 404; the other cases report their position
        // in the enum, so blockedURL gives 2. Reordering the enum changes these numbers.
        return {QStringLiteral("WebToolError"), e.kind() == WebToolError::Case::httpStatus ? e.statusCode() : int(e.kind())};
    } catch (const LLMHTTPFailure& e) {
        return {QStringLiteral("LLMHTTPFailure"), e.statusCode};
    } catch (const LLMClientError& e) {
        return {QStringLiteral("LLMClientError"), int(e.kind())};
    } catch (const ScreenCaptureError& e) {
        return {QStringLiteral("ScreenCaptureError"), int(e.kind())};
    } catch (...) {
    }
    // Types not listed above, JsonDecodingError and ScreenCaptureFailure among them, share this
    // pair.
    return {QStringLiteral("unknown"), 0};
}
