#pragma once

#include <QWidget>

class AccountLoginButton;
class FeedbackButton;
class QLabel;
class QLineEdit;
class QScrollArea;

// The welcome and sign-in card: the product's logo, a greeting, the button that starts
// the browser sign-in, a note that it happens in the browser, the session's status or
// error text, and a cancel button while a sign-in runs. It keeps no state of its own;
// the account view passes the session's values in with `setState`.
class AccountWelcomeView final : public QWidget {
    Q_OBJECT
public:
    explicit AccountWelcomeView(QWidget* parent = nullptr);

    // `feedback` untranslated; empty shows no line.
    void setState(bool restoring, bool busy, const QString& feedback);
    // The page the sign-in waits on (empty: none): its address with a copy button and the
    // code in it, for when no browser came up.
    void setLoginPage(const QString& page);

    bool isDark() const;

signals:
    // The sign-in button (or Return while it is enabled).
    void loginRequested();
    // The cancel button shown while a sign-in runs.
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void applyAppearance();

    bool m_restoring = false;
    bool m_busy = false;
    QString m_feedback;

    QScrollArea* m_scroll;
    QWidget* m_card;
    QLabel* m_logo;
    QLabel* m_title;
    QLabel* m_tagline;
    AccountLoginButton* m_button;
    QLabel* m_note;
    QLabel* m_noteIcon;
    QLabel* m_feedbackLabel;
    QWidget* m_feedbackGap;
    FeedbackButton* m_cancel;
    QWidget* m_cancelGap;
    QString m_loginPage;
    bool m_copied = false;
    QWidget* m_pageBox;
    QLabel* m_pageHint;
    QLineEdit* m_pageAddress;
    QLabel* m_pageCode;
    FeedbackButton* m_copyPage;
};
