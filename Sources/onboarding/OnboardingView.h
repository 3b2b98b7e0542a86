#pragma once

#include "onboarding/OnboardingProgress.h"
#include "onboarding/OnboardingViewServices.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class OnboardingChatCard;
class OnboardingCoordinator;
class OnboardingFooter;
class OnboardingHeader;
class OnboardingInstructions;
class OnboardingPermissionPreview;
class OnboardingPermissionsPage;
class OnboardingResultPreview;
class OnboardingShortcutSheet;
class QLabel;

// The first-run guide's page, shown by the main window in place of its content while the
// guide is presented: the header, a left column with the step's title and content (the
// permission rows or the practice instructions), a right column with a preview, and the
// footer. It follows the coordinator, the permission states, the bindings and the
// interface language, and re-reads the permissions every 2 s on the permissions page
// while the application is active.
class OnboardingView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int refreshIntervalMs = 2000;
    static constexpr int requestPauseMs = 500;

    OnboardingView(OnboardingCoordinator& coordinator, OnboardingViewServices services, QWidget* parent = nullptr);
    ~OnboardingView() override;

    // The step's title and subtitle (source texts; the subtitle may be empty).
    static QString title(OnboardingStep step);
    static QString subtitle(OnboardingStep step);

    const OnboardingViewState& state() const { return m_state; }
    // Asks for a permission: the row's button reads "等待授权…" and the rows' buttons and
    // the footer rest for half a second, then the permissions are read again.
    void requestPermission(SystemPermission permission);
    // Opens the shortcut editor when the page practises a key; where the desktop assigns
    // the keys, its shortcut settings instead.
    void openShortcutEditor();

    OnboardingHeader* header() const { return m_header; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    OnboardingPermissionsPage* permissionsPage() const { return m_permissions; }
    OnboardingPermissionPreview* permissionPreview() const { return m_preview; }
    OnboardingInstructions* instructions() const { return m_instructions; }
    OnboardingResultPreview* resultPreview() const { return m_result; }
    OnboardingChatCard* chatCard() const { return m_chat; }
    OnboardingFooter* footer() const { return m_footer; }
    // The open shortcut editor, none when closed.
    OnboardingShortcutSheet* shortcutSheet() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void tick();
    void applicationStateChanged(Qt::ApplicationState state);
    bool applicationActive() const;

    OnboardingCoordinator& m_coordinator;
    OnboardingViewServices m_services;
    OnboardingViewState m_state;
    OnboardingHeader* m_header;
    QLabel* m_title;
    QLabel* m_subtitle;
    OnboardingPermissionsPage* m_permissions;
    OnboardingInstructions* m_instructions;
    QWidget* m_previewCard;
    OnboardingPermissionPreview* m_preview;
    OnboardingResultPreview* m_result;
    OnboardingChatCard* m_chat;
    OnboardingFooter* m_footer;
    QPointer<OnboardingShortcutSheet> m_sheet;
    std::unique_ptr<QObject> m_timer;
};
