#include "voice/InsertionStatusText.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "platform/PermissionProbe.h"

InsertionStatusText::InsertionStatusText(PermissionProbe* permissions, KeptTextPlaces places)
    : m_permissions(permissions)
    , m_places(std::move(places))
{
}

QString InsertionStatusText::refusal() const
{
    return m_permissions ? m_permissions->accessibilityRefusal() : QString();
}

InsertionStatusText::Status InsertionStatusText::describe(const TargetInsertionResult& result, bool onHud) const
{
    using Kind = TargetInsertionResult::Kind;
    Status status;
    QString& message = status.message;
    switch (result.kind) {
    case Kind::dispatched:
        message = QStringLiteral(L10N_MARK("已发出粘贴，正在确认落字。"));
        break;
    case Kind::confirmed:
        // A reason says the clipboard was not given back.
        message = !result.reason.isEmpty() ? result.reason
            : result.appName && !result.appName->isEmpty()
            ? L10n::fill(QStringLiteral(L10N_MARK("已确认插入到 {0}。")), *result.appName)
            : QStringLiteral(L10N_MARK("已确认插入到当前输入框。"));
        break;
    case Kind::retained:
        message = result.reason;
        break;
    case Kind::blocked:
        // No keys while the desktop's portal is away: that, not the paste, is the cause.
        message = result.reason == InsertionReason::cannotPaste && refusal() == QLatin1String("portalGone")
            ? QStringLiteral(L10N_MARK("桌面门户已停止，暂时无法自动粘贴；文字留在剪贴板，请手动粘贴。"))
            : result.reason;
        status.toast = true;
        break;
    case Kind::scheduled:
        message = QStringLiteral(L10N_MARK("文字已就绪，正在回填。"));
        break;
    case Kind::missingAccessibility:
        // A Wayland desktop's refused or missing paste session has no setting to point at.
        {
            const QString refused = refusal();
            message = refused == QLatin1String("remoteDesktopRefused")
                ? QStringLiteral(L10N_MARK("桌面拒绝了远程桌面权限，无法自动粘贴；文字留在剪贴板，请手动粘贴。"))
                : refused == QLatin1String("remoteDesktopMissing")
                ? QStringLiteral(L10N_MARK("桌面没有提供远程桌面门户，无法自动粘贴；文字留在剪贴板，请手动粘贴。"))
                : refused == QLatin1String("appIdUnknown")
                ? QStringLiteral(L10N_MARK("桌面不认识 Vocari 的桌面文件，无法自动粘贴；文字留在剪贴板，请手动粘贴。请确认它已安装后重新打开 Vocari。"))
                : refused == QLatin1String("portalGone")
                ? QStringLiteral(L10N_MARK("桌面门户已停止，暂时无法自动粘贴；文字留在剪贴板，请手动粘贴。"))
                : QStringLiteral(L10N_MARK("文字留在剪贴板。请在系统设置里允许 Vocari 使用辅助功能。"));
        }
        status.toast = true;
        break;
    case Kind::noTargetApp:
        message = QStringLiteral(L10N_MARK("当前没有可靠输入目标，文字留在剪贴板，请手动粘贴。"));
        status.toast = true;
        break;
    case Kind::emptyText:
        message = QStringLiteral(L10N_MARK("没有可插入的文字。"));
        break;
    }
    // A text told in a toast, or cancelled by the user, gets no row on the voice bar.
    const bool onVoiceBar = !(status.toast && !onHud) && result.reason != InsertionReason::cancelledBeforePaste;
    message = m_places.fill(message, onVoiceBar);
    return status;
}
