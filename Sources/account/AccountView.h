#pragma once

#include <QCoro/QCoroTask>
#include <QTimer>
#include <QWidget>

class AccountSession;
class AccountWelcomeView;
class FeedbackButton;
class QLabel;
class QStackedLayout;
class ActivitySpinner;

// The one view of the account. As the sign-in gate (shown instead of the main content
// while nobody is signed in) it always shows the welcome card; as the account page it
// shows the signed-in e-mail with a sign-out button and a refresh card, or the welcome
// card while no profile is held. Starts the session each time it comes on screen.
class AccountView final : public QWidget {
    Q_OBJECT
public:
    explicit AccountView(AccountSession& session, bool loginGate = false, QWidget* parent = nullptr);

    bool refreshing() const { return m_refreshing; }
    bool refreshed() const { return m_refreshed; }
    // How long "状态已刷新" stays after a refresh without feedback.
    static constexpr int confirmationMs = 3000;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();
    void retranslate();
    void refreshPressed();
    QCoro::Task<> runRefresh();
    void setRefreshState(bool refreshing, bool refreshed);

    AccountSession& m_session;
    bool m_loginGate;
    bool m_refreshing = false;
    bool m_refreshed = false;
    QTimer m_confirmation;
    QTimer m_spin;
    int m_spinAngle = 0;

    QStackedLayout* m_stack;
    AccountWelcomeView* m_welcome;
    QWidget* m_details;
    QLabel* m_title;
    QWidget* m_loading;
    ActivitySpinner* m_loadingSpinner;
    QLabel* m_loadingLabel;
    QWidget* m_header;
    QLabel* m_email;
    FeedbackButton* m_signOut;
    QWidget* m_card;
    FeedbackButton* m_refresh;
    QLabel* m_feedback;
};
