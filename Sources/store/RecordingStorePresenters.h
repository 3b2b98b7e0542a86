#pragma once

#include "store/PermissionGuidancePresenter.h"
#include "store/ReplyToastPresenter.h"

#include <QList>
#include <QStringList>

#include <memory>

// Stand-ins for the overlay toast and the guidance window until those views exist, and
// for tests: they only record what they were asked to do.
class RecordingReplyToastPresenter final : public ReplyToastPresenter {
public:
    void showReplyToast(const QString& text, const QString& prompt, const QUuid& id) override;

    struct Toast {
        QString text;
        QString prompt;
    };
    QList<Toast> toasts;
};

class RecordingPermissionGuidance final : public PermissionGuidancePresenter {
public:
    struct Shown {
        SystemPermission permission;
        bool settingsOpened;
    };

    void show(SystemPermission permission, bool settingsOpened) override;
    void close() override;

    QList<Shown> shown;
    int closes = 0;
    // Given by the store at creation; a test calls it to report a grant.
    std::function<void()> authorizationChanged;
};

// A factory handing out one recording guidance that `target` keeps pointing at.
PermissionGuidanceFactory recordingGuidanceFactory(RecordingPermissionGuidance** target = nullptr);
