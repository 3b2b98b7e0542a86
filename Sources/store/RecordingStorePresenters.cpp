/*
 * Appends each request to public lists or counters, so that callers can read back what was asked.
 */
#include "store/RecordingStorePresenters.h"

void RecordingReplyToastPresenter::showReplyToast(const QString& text, const QString& prompt, const QUuid&)
{
    toasts.append({text, prompt});
}

void RecordingPermissionGuidance::show(SystemPermission permission, bool settingsOpened)
{
    shown.append({permission, settingsOpened});
}

void RecordingPermissionGuidance::close()
{
    ++closes;
}

PermissionGuidanceFactory recordingGuidanceFactory(RecordingPermissionGuidance** target)
{
    return [target](std::function<void()> authorizationChanged) {
        auto guidance = std::make_unique<RecordingPermissionGuidance>();
        guidance->authorizationChanged = std::move(authorizationChanged);
        // A non-owning pointer, valid while the returned presenter lives; a second call of the
        // factory overwrites it.
        if (target)
            *target = guidance.get();
        return std::unique_ptr<PermissionGuidancePresenter>(std::move(guidance));
    };
}
