#pragma once

#include "configuration/ZenuCloudSnapshot.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class Clock;
class QNetworkAccessManager;
class ZenuCloudSnapshotStore;

struct ZenuCloudConfigurationTiming {
    std::chrono::milliseconds refreshInterval{60'000};
    // Longest wait for the next bytes of a response.
    std::chrono::milliseconds transferTimeout{10'000};
    // Longest whole exchange.
    std::chrono::milliseconds exchangeTimeout{15'000};
};

// Keeps the cloud configuration of the signed-in user in the snapshot store: fetches
// it with the account token every 60 s and on demand, installs a valid document,
// clears the store when the service denies the account, and otherwise keeps the last
// good document. Lives on the main thread.
class ZenuCloudConfigurationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // Supplies the bearer token for a request; none while signed out.
    using TokenProvider = std::function<std::optional<QString>()>;

    static constexpr const char* configurationPath = "/api/zenu/config";
    static constexpr qint64 maximumBodyBytes = 2'000'000;

    using Timing = ZenuCloudConfigurationTiming;

    // Without `clientKey` the service asks the account token provider at every use.
    ZenuCloudConfigurationService(ZenuCloudSnapshotStore& store, Clock& clock, QUrl configurationURL,
                                  TokenProvider clientKey = {}, Timing timing = {}, QObject* parent = nullptr);
    ~ZenuCloudConfigurationService() override;

    // The service of the product's origin, reading ZenuCloudSnapshotStore::shared().
    static ZenuCloudConfigurationService& shared();
    // Installed by the application at launch: returns the account's current access token.
    static void setAccountToken(TokenProvider provider);
    static std::optional<QString> accountToken();

    QString status() const { return m_status; }
    bool busy() const { return m_busy; }
    QUrl configurationURL() const { return m_configurationURL; }
    bool isStarted() const { return m_timer != nullptr; }

    // Starts refreshing now and every refresh interval; a second call does nothing.
    void start();
    // One synchronisation; never fails. A call while one runs returns at once.
    QCoro::Task<> refresh();

signals:
    void statusChanged(const QString& status);
    void busyChanged(bool busy);

private:
    struct Exchange;
    struct Failure;
    QCoro::Task<Exchange> fetch(QString token);
    void fail(const std::optional<QString>& askedToken, const Failure& failure);
    void setStatus(const QString& status);
    void setBusy(bool busy);

    ZenuCloudSnapshotStore& m_store;
    Clock& m_clock;
    QUrl m_configurationURL;
    TokenProvider m_clientKey;
    Timing m_timing;
    QNetworkAccessManager* m_network;
    QTimer* m_timer = nullptr;
    QString m_status;
    bool m_busy = false;
};
