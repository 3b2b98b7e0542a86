#pragma once

#include "onboarding/OnboardingViewServices.h"

#include <QWidget>

#include <array>
#include <functional>

class OnboardingButton;
class OnboardingCard;
class PermissionRefreshButton;
class QLabel;

// The permissions page's list: microphone, accessibility and screen recording, each with
// its button and, once its button was pressed and while it is off, its step-by-step guide;
// then what the guide answered a key pressed on this page, and the shared refresh button.
class OnboardingPermissionsPage final : public QWidget {
    Q_OBJECT
public:
    // `request` runs for a row's button (after the row's guide is opened) and for a
    // guide's "打开系统设置"; `refreshed` after each click on the refresh button.
    OnboardingPermissionsPage(AssistantStore& store, const OnboardingViewState& state,
                              std::function<void(SystemPermission)> expand,
                              std::function<void(SystemPermission)> request, std::function<void()> refreshed,
                              QWidget* parent = nullptr);

    // The rows in page order.
    static const std::array<SystemPermission, 3>& order();
    // `status`: the guide's untranslated status text; empty: none is shown.
    void refresh(const QString& status);

    OnboardingButton* requestButton(SystemPermission permission) const;
    OnboardingButton* openSettingsButton(SystemPermission permission) const;
    bool showsGuide(SystemPermission permission) const;
    bool showsCheckMark(SystemPermission permission) const;
    QLabel* guidanceLine(SystemPermission permission) const;
    PermissionRefreshButton* refreshButton() const { return m_refresh; }
    QLabel* statusLine() const { return m_status; }

private:
    struct Block {
        SystemPermission permission;
        OnboardingCard* card = nullptr;
        QLabel* title = nullptr;
        QLabel* detail = nullptr;
        QLabel* check = nullptr;
        OnboardingButton* request = nullptr;
        QWidget* guide = nullptr;
        QLabel* guideLine = nullptr;
        QLabel* guideText = nullptr;
        OnboardingButton* openSettings = nullptr;
        QLabel* guidance = nullptr;
    };

    Block makeBlock(SystemPermission permission, QWidget* parent);
    const Block& block(SystemPermission permission) const;
    bool isOn(SystemPermission permission) const;

    AssistantStore& m_store;
    const OnboardingViewState& m_state;
    std::function<void(SystemPermission)> m_expand;
    std::function<void(SystemPermission)> m_request;
    std::array<Block, 3> m_blocks;
    QLabel* m_status;
    PermissionRefreshButton* m_refresh;
};
