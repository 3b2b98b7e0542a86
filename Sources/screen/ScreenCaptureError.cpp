#include "screen/ScreenCaptureError.h"

#include "configuration/L10n.h"
#include "platform/screen/ScreenCaptureFailure.h"

ScreenCaptureError::ScreenCaptureError(Kind kind)
    : m_kind(kind)
    , m_what(errorDescription().toStdString())
{
}

QString ScreenCaptureError::errorDescription() const
{
    switch (m_kind) {
    case Kind::missingScreenRecordingPermission:
        return QStringLiteral(L10N_MARK("需要开启屏幕录制权限，Vocari 才能看到其他 App 的窗口内容。请在系统设置 → 隐私与安全性 → 屏幕录制里允许 Vocari，然后重启 Vocari。"));
    case Kind::captureCancelled:
        return QStringLiteral(L10N_MARK("已取消截图。"));
    case Kind::captureFailed:
        return QStringLiteral(L10N_MARK("无法截取屏幕。可能需要在系统设置里开启屏幕录制权限。"));
    case Kind::blankFrame:
        return QStringLiteral(L10N_MARK("截图为空白帧，可能处于锁屏、睡眠或系统禁止采集状态。"));
    case Kind::encodingFailed:
        return QStringLiteral(L10N_MARK("截图编码失败。"));
    }
    return {};
}

QString ScreenCaptureError::describe(const std::exception_ptr& error)
{
    try {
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
        if (failure.reason() == ScreenCaptureFailure::Reason::cancelledByUser)
            return ScreenCaptureError(Kind::captureCancelled).errorDescription();
    } catch (...) {
    }
    // Not a permission: the facility itself did not answer (a stream that did not start,
    // a window gone, a portal that failed).
    return QStringLiteral(L10N_MARK("没能截取屏幕，请稍后再试。"));
}
