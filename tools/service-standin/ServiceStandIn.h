#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <chrono>

// A stand-in for the product's service on 127.0.0.1, for development and tests: the
// device sign-in ("api/auth/device", "api/auth/device/token"), the account
// ("api/account", "api/auth/logout"), the cloud configuration ("api/zenu/config", read
// from a local file when one is given, 404 otherwise) and a verification page on which
// one click approves a pending sign-in.
class ServiceStandIn final : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString email = QStringLiteral("newcomer@orvane.test");
        QString accountId = QStringLiteral("standin-user-1");
        std::chrono::seconds deviceExpiry {600};
        // The cloud configuration document; none answers 404.
        QString configurationFile;
        // Where issued tokens (their SHA-256 only) survive a restart; none keeps them in memory.
        QString stateFile;
    };

    explicit ServiceStandIn(Options options, QObject* parent = nullptr);
    ~ServiceStandIn() override;

    // Listens on 127.0.0.1; port 0 takes a free one.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QUrl origin() const;

    // What a click on the verification page does.
    bool approve(const QString& userCode);
    // The user codes of sign-ins that wait for approval, oldest first.
    QStringList pendingUserCodes() const;
    // Every issued token stops working (as after a password change).
    void revokeAllTokens();
    // "POST /api/auth/device/token", ... in arrival order.
    const QStringList& requestLog() const { return m_log; }
    int requestCount(const QString& methodAndPath) const { return int(m_log.count(methodAndPath)); }

    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
    };
    Response handle(const Request& request);

private:
    struct Device {
        QString deviceCode;
        QString userCode;
        QString challenge;
        QDateTime expiresAt;
        bool approved = false;
    };
    struct Account {
        QString id;
        QString email;
    };

    void onNewConnection();
    Response startDevice(const Request& request);
    Response pollDevice(const Request& request);
    Response account(const Request& request);
    Response logout(const Request& request);
    Response configuration(const Request& request);
    Response verificationPage(const Request& request);
    Response approvePage(const Request& request);
    const Account* bearer(const Request& request) const;
    QString pageOrigin(const Request& request) const;
    void dropExpired();
    void loadState();
    void saveState() const;

    Options m_options;
    QTcpServer m_server;
    QList<Device> m_devices;
    QHash<QString, Account> m_tokens; // SHA-256 hex of the token -> account
    QStringList m_log;
};
