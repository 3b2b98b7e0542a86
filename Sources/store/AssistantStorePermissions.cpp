#include "store/AssistantStore.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "platform/PlatformServices.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// The sound server answers for the microphone; it does not ask again.
QString microphoneDeniedGuidance()
{
    return QStringLiteral(L10N_MARK("麦克风授权已被拒绝，系统不会再次询问。请在系统设置的声音页面确认输入设备可用，并允许 Vocari 使用。"));
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

PermissionGuidancePresenter& AssistantStore::guidance()
{
    if (!m_permissionGuidanceController) {
        QPointer<AssistantStore> self(this);
        m_permissionGuidanceController = m_collaborators.makeGuidance([self] {
            if (self)
                self->refreshPermissionStates();
        });
    }
    return *m_permissionGuidanceController;
}

void AssistantStore::setGuidance(SystemPermission permission, std::optional<QString> text)
{
    if (text)
        m_permissionGuidance.insert(permission, *text);
    else
        m_permissionGuidance.remove(permission);
    emit permissionGuidanceChanged();
}

void AssistantStore::refreshPermissionStates()
{
    const PlatformServices& platform = m_collaborators.platform;
    applyPermissionStates(PermissionStates::read(platform.permissionProbe.get(), platform.microphonePermission.get()));
}

void AssistantStore::applyPermissionStates(const PermissionStates& states)
{
    m_accessibilityTrusted = states.accessibilityTrusted;
    m_microphoneAuthorizationStatus = states.microphone;
    m_microphoneAuthorized = m_microphoneAuthorizationStatus == MicrophoneAuthorization::authorized;
    m_screenCaptureAuthorized = states.screenCaptureAuthorized;
    emit permissionStatesChanged();
    if (m_microphoneAuthorized && m_permissionGuidance.contains(SystemPermission::microphone))
        setGuidance(SystemPermission::microphone, std::nullopt);
    if (m_screenCaptureAuthorized && m_permissionGuidance.contains(SystemPermission::screenCapture))
        setGuidance(SystemPermission::screenCapture, std::nullopt);
    if (m_accessibilityTrusted && m_permissionGuidance.contains(SystemPermission::accessibility))
        setGuidance(SystemPermission::accessibility, std::nullopt);
    appendDebug([&] {
        return QStringLiteral("refreshPermissionStates ax=%1 mic=%2 micStatus=%3 screen=%4")
            .arg(flag(m_accessibilityTrusted), flag(m_microphoneAuthorized))
            .arg(int(m_microphoneAuthorizationStatus))
            .arg(flag(m_screenCaptureAuthorized));
    });
}

void AssistantStore::requestSystemPermission(SystemPermission permission)
{
    if (m_permissionRequestInProgress)
        return;
    refreshPermissionStates();
    appendDebug([&] {
        const ApplicationBundle* bundle = m_collaborators.platform.bundle.get();
        const QString identifier = bundle && !bundle->identifier().isEmpty() ? bundle->identifier() : QStringLiteral("unknown");
        return QStringLiteral("permission request kind=%1 bundle=%2 path=%3")
            .arg(SystemPermissions::rawValue(permission), identifier, QCoreApplication::applicationFilePath());
    });
    PermissionProbe* probe = m_collaborators.platform.permissionProbe.get();
    switch (permission) {
    case SystemPermission::microphone:
        guidance().close();
        switch (m_microphoneAuthorizationStatus) {
        case MicrophoneAuthorization::notDetermined: {
            m_permissionRequestInProgress = permission;
            emit permissionRequestChanged();
            setGuidance(permission, QStringLiteral(L10N_MARK("请在系统弹窗中选择允许。")));
            QPointer<AssistantStore> self(this);
            m_collaborators.platform.microphonePermission->requestAccess([self](bool granted) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, granted] {
                        if (self)
                            self->microphoneAnswered(granted);
                    },
                    Qt::QueuedConnection);
            });
            return;
        }
        case MicrophoneAuthorization::restricted:
            setGuidance(permission,
                        QStringLiteral(L10N_MARK("麦克风访问受系统或设备管理限制，请检查屏幕使用时间或联系设备管理员。")));
            return;
        case MicrophoneAuthorization::denied:
            setGuidance(permission, microphoneDeniedGuidance());
            break;
        case MicrophoneAuthorization::authorized:
            break;
        }
        break;
    case SystemPermission::screenCapture:
        if (!m_screenCaptureAuthorized) {
            m_permissionRequestInProgress = permission;
            emit permissionRequestChanged();
            const bool granted = probe && probe->requestScreenCapture();
            m_permissionRequestInProgress.reset();
            emit permissionRequestChanged();
            appendDebug([&] { return QStringLiteral("permission result kind=screenCapture granted=") + flag(granted); });
            refreshPermissionStates();
            if (granted) {
                guidance().close();
                return;
            }
            setGuidance(permission, PlatformServices::isWaylandSession()
                                        ? QStringLiteral(L10N_MARK("屏幕录制通过桌面的截图门户（Screenshot portal）进行：请在提供它的桌面（KDE Plasma、GNOME）中使用，首次截图时在桌面弹出的对话框中允许。"))
                                        : QStringLiteral(L10N_MARK("屏幕录制需要可用的 X11 图形会话。请在 X11 会话（非 Wayland）中启动 Vocari，然后重试。")));
        }
        break;
    case SystemPermission::accessibility:
        if (!m_accessibilityTrusted) {
            const bool trusted = probe && probe->requestAccessibility();
            appendDebug([&] { return QStringLiteral("permission result kind=accessibility granted=") + flag(trusted); });
            refreshPermissionStates();
            if (trusted) {
                guidance().close();
                return;
            }
            setGuidance(permission, QStringLiteral(L10N_MARK("请在系统设置的辅助功能页面开启辅助技术（屏幕阅读器等所用的无障碍总线），并确认 X 服务器支持 XTEST，然后重新打开 Vocari。")));
        }
        break;
    }
    openSystemPermissionSettings(permission);
}

void AssistantStore::microphoneAnswered(bool granted)
{
    m_permissionRequestInProgress.reset();
    emit permissionRequestChanged();
    refreshPermissionStates();
    appendDebug([&] { return QStringLiteral("permission result kind=microphone granted=") + flag(granted); });
    if (!granted) {
        setGuidance(SystemPermission::microphone,
                    microphoneDeniedGuidance());
        openSystemPermissionSettings(SystemPermission::microphone);
    }
}

void AssistantStore::openSystemPermissionSettings(SystemPermission permission)
{
    const bool opened = m_collaborators.platform.settingsOpener && m_collaborators.platform.settingsOpener->open(permission);
    guidance().show(permission, opened);
    if (!opened) {
        setGuidance(permission, L10n::fill(QStringLiteral(L10N_MARK("无法打开系统设置。请手动进入系统设置 → {0}。")),
                                           SystemPermissions::title(permission)));
        appendDebug([&] { return QStringLiteral("permission settings open failed kind=") + SystemPermissions::rawValue(permission); });
    }
}
