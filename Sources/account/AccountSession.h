#pragma once

#include "account/AccountProfile.h"
#include "account/AccountServiceExchange.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccountCancellation;
class AccountFailure;
class AccountStoreError;
class Clock;
class LocalAccountStore;
class UrlOpener;

// The one owner of the user's sign-in: restores the stored token at launch and keeps the
// profile fresh, signs in through the browser by device authorisation (a one-time
// verifier whose SHA-256 challenge went first), and signs out locally first, then on the
// service. Lives on the main thread.
//
// A generation number guards every result: a sign-out starts a new generation, and a
// refresh or sign-in whose reply arrives afterwards changes nothing the user sees.
class AccountSession final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool restoring READ restoring NOTIFY restoringChanged)
    Q_PROPERTY(QString feedback READ feedback NOTIFY feedbackChanged)
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY signedInChanged)

public:
    struct Options {
        std::chrono::milliseconds refreshInterval {60000};
        std::chrono::milliseconds pollInterval {2000};
        // How long a launch waits for a store lock that another process holds.
        std::chrono::milliseconds launchLockPatience {250};
        AccountServiceExchange::Limits limits {};
    };

    // What the session asks of the cloud configuration: fetch it again with the current
    // token (after a sign-in), and drop the installed one (sign-out, rejected token).
    struct CloudConfiguration {
        std::function<QCoro::Task<>()> refresh;
        std::function<void()> clear;
    };

    // `origin` is the service's https origin (plain http only to a loopback host; anything
    // else stops the program). The stored token is read here.
    AccountSession(std::shared_ptr<LocalAccountStore> store, QUrl origin, Clock& clock, UrlOpener& urlOpener,
                   Options options, QObject* parent = nullptr);
    AccountSession(std::shared_ptr<LocalAccountStore> store, QUrl origin, Clock& clock, UrlOpener& urlOpener,
                   QObject* parent = nullptr);
    ~AccountSession() override;

    const QUrl& baseURL() const { return m_exchange.origin(); }
    void setCloudConfiguration(CloudConfiguration cloud) { m_cloud = std::move(cloud); }
    // Fetches the cloud configuration again (the account page's refresh button).
    QCoro::Task<> refreshCloudConfiguration();

    const std::optional<AccountProfile>& profile() const { return m_profile; }
    bool busy() const { return m_busy; }
    bool restoring() const { return m_restoring; }
    const QString& feedback() const { return m_feedback; }
    // The sign-in page asked of the browser while a sign-in waits for it; empty otherwise.
    // Shown in the window too: an opener may start without any browser to show the page.
    const QString& loginPage() const { return m_loginPage; }
    const std::optional<QString>& accessToken() const { return m_accessToken; }
    bool isSignedIn() const { return m_profile.has_value() && m_accessToken.has_value(); }

    // The first call starts the periodic refresh and one refresh now; later calls do nothing.
    void start();
    // Reloads the profile with the token; a 401 for the current token signs out locally.
    QCoro::Task<> refresh();
    // Starts a browser sign-in unless one or a sign-out runs.
    void login();
    // Ends a running sign-in quietly.
    void cancelLogin();
    // Signs out locally, then ends the session on the service.
    QCoro::Task<> logout();

    // Login page rule: https (the origin's scheme) on the service's own host.
    static bool isServicePage(const QUrl& origin, const QString& loginURL);

signals:
    void profileChanged();
    void busyChanged(bool busy);
    void restoringChanged(bool restoring);
    void feedbackChanged(const QString& feedback);
    void loginPageChanged(const QString& loginPage);
    void signedInChanged(bool signedIn);
    void accessTokenChanged();
    // The main window should come forward; `reason` only goes to the log.
    void mainWindowRequested(const QString& reason);

private:
    QCoro::Task<> runLogin(QUuid generation, QPointer<AccountCancellation> cancellation);
    QCoro::Task<> pause(QPointer<AccountCancellation> cancellation);
    static QCoro::Task<> wakeAfter(Clock* clock, std::chrono::milliseconds delay, QPointer<AccountCancellation> target,
                                   quint64 ticket);
    void restoreStoredToken();
    void signOutLocally(const char* operation);
    // Forgets token and profile and the cloud configuration fetched with them.
    void clearSignedInState();

    void setProfile(std::optional<AccountProfile> profile);
    void setBusy(bool busy);
    void setRestoring(bool restoring);
    void setFeedback(const QString& feedback);
    void setLoginPage(const QString& loginPage);
    void setAccessToken(std::optional<QString> token);
    void publishSignedIn(bool before);

    static void logStorageFailure(const AccountStoreError& error, const char* operation);

    std::shared_ptr<LocalAccountStore> m_store;
    Clock& m_clock;
    UrlOpener& m_urlOpener;
    Options m_options;
    AccountServiceExchange m_exchange;
    CloudConfiguration m_cloud;

    std::optional<AccountProfile> m_profile;
    bool m_busy = false;
    bool m_restoring = true;
    QString m_feedback;
    QString m_loginPage;
    std::optional<QString> m_accessToken;
    QPointer<AccountCancellation> m_login;
    std::unique_ptr<QTimer> m_timer;
    QUuid m_generation = QUuid::createUuid();
};
