/*
 * Turns capture failures into sentences for the user and detail for the logs. An error fixes its
 * text at construction, while describe and sentence rethrow a stored exception to learn its type.
 * For a foreign exception, describe passes on that exception's own message and sentence puts a
 * fixed text in its place.
 */
#include "screen/ScreenCaptureError.h"

#include "configuration/L10n.h"
#include "platform/screen/ScreenCaptureFailure.h"

// errorDescription() reads m_kind, so m_kind has to be initialised before m_what, which the
// declaration order in the class ensures. Keeping the bytes in a member gives what() a pointer
// that stays valid as long as the error does.
ScreenCaptureError::ScreenCaptureError(Kind kind)
    : m_kind(kind)
    , m_what(errorDescription().toStdString())
{
}

ScreenCaptureError ScreenCaptureError::missing(ScreenCapturePermission::Missing missing)
{
    // Every answer other than a missing screenshot service is reported as a missing display.
    return ScreenCaptureError(missing == ScreenCapturePermission::Missing::screenshotService ? Kind::screenshotServiceMissing
                                                                                            : Kind::noDisplay);
}

QString ScreenCaptureError::errorDescription() const
{
    switch (m_kind) {
    case Kind::noDisplay:
        return QStringLiteral(L10N_MARK("屏幕录制需要可用的 X11 图形会话。请在 X11 会话（非 Wayland）中启动 Vocari，然后重试。"));
    case Kind::screenshotServiceMissing:
        return QStringLiteral(L10N_MARK("这个桌面没有提供截图服务（xdg-desktop-portal 的 Screenshot 接口），Vocari 无法截取屏幕。请安装适合你桌面的门户后端（如 xdg-desktop-portal-kde 或 xdg-desktop-portal-gnome），然后重新登录。"));
    case Kind::screenshotRefused:
        return QStringLiteral(L10N_MARK("截图在桌面的对话框中被拒绝了。请再试一次，并在桌面询问时允许 Vocari 截取屏幕；如果桌面不再询问，请在桌面的应用权限设置中允许 Vocari 截图。"));
    case Kind::screenshotServiceFailed:
        return QStringLiteral(L10N_MARK("桌面的截图服务没有给出截图。请稍后再试；如果一直失败，请重新登录桌面，或检查桌面的门户后端（如 xdg-desktop-portal-kde 或 xdg-desktop-portal-gnome）是否完整安装。"));
    case Kind::captureCancelled:
        return QStringLiteral(L10N_MARK("已取消截图。"));
    case Kind::captureFailed:
        return QStringLiteral(L10N_MARK("没能截取屏幕，请稍后再试。"));
    case Kind::blankFrame:
        return QStringLiteral(L10N_MARK("截图为空白帧，可能处于锁屏、睡眠或系统禁止采集状态。"));
    case Kind::encodingFailed:
        return QStringLiteral(L10N_MARK("截图编码失败。"));
    }
    // Reached only for a value outside the enumeration, since the cases above cover all eight
    // kinds.
    return {};
}

QString ScreenCaptureError::describe(const std::exception_ptr& error)
{
    try {
        // The pointer has to hold an exception, because rethrowing a null one is undefined
        // behaviour.
        std::rethrow_exception(error);
    } catch (const ScreenCaptureError& captureError) {
        return captureError.errorDescription();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString ScreenCaptureError::sentence(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureError& captureError) {
        return captureError.errorDescription();
    } catch (const ScreenCaptureFailure& failure) {
        // A refusal and a failed screenshot service have texts of their own; a plain failure
        // leaves the switch and ends in the general sentence at the bottom.
        switch (failure.reason()) {
        case ScreenCaptureFailure::Reason::refusedInDialog:
            return ScreenCaptureError(Kind::screenshotRefused).errorDescription();
        case ScreenCaptureFailure::Reason::screenshotServiceFailed:
            return ScreenCaptureError(Kind::screenshotServiceFailed).errorDescription();
        case ScreenCaptureFailure::Reason::failed:
            break;
        }
    } catch (...) {
    }
    // Not the desktop's answer: our own facility did not answer (a stream that did not
    // start, a window gone, no display known).
    return ScreenCaptureError(Kind::captureFailed).errorDescription();
}
