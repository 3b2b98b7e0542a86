#pragma once

#include <QWidget>

#include <functional>

class AssistantStore;
class FeedbackButton;
class OnboardingButton;
class OnboardingCoordinator;

// The bar under every page: back (not on the permissions page), skip and the primary
// button. The whole bar is disabled while the coordinator is busy or a permission request
// has just been made; the primary button of the permissions page needs all three
// permissions.
class OnboardingFooter final : public QWidget {
    Q_OBJECT
public:
    OnboardingFooter(OnboardingCoordinator& coordinator, AssistantStore& store, QWidget* parent = nullptr);

    // `requestPending`: a permission request of the permissions page is under way.
    void refresh(bool requestPending);

    FeedbackButton* backButton() const { return m_back; }
    FeedbackButton* secondaryButton() const { return m_secondary; }
    OnboardingButton* primaryButton() const { return m_primary; }

private:
    bool permissionsReady() const;

    OnboardingCoordinator& m_coordinator;
    AssistantStore& m_store;
    FeedbackButton* m_back;
    FeedbackButton* m_secondary;
    OnboardingButton* m_primary;
};
