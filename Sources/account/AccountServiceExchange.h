#pragma once

#include "account/AccountCancellation.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <optional>

// The one road to the account service: paths relative to its origin, an optional bearer
// token, optional string-valued JSON bodies sent with POST; no cache, no cookies, no
// redirects (a 3xx is the final reply); replies over the size limit refused whatever
// their status. Failures throw AccountError, AccountTransportError.
struct AccountTransportLimits {
    std::chrono::milliseconds idleTimeout {15000};     // longest wait for more data
    std::chrono::milliseconds exchangeTimeout {20000}; // longest whole exchange
    qsizetype maximumReplyBytes = 1'000'000;
};

class AccountServiceExchange final : public QObject {
    Q_OBJECT
public:
    using Limits = AccountTransportLimits;
    using Body = QMap<QString, QString>;

    explicit AccountServiceExchange(QUrl origin, Limits limits = {}, QObject* parent = nullptr);

    const QUrl& origin() const { return m_origin; }
    // The origin with `path` appended as a path component.
    QUrl urlFor(const QString& path) const;

    // https anywhere, or plain http to a loopback host only.
    static bool isAcceptableOrigin(const QUrl& origin);

    // The reply body of a 2xx answer. A cancelled `cancellation` aborts the exchange,
    // which then fails as cancelled.
    QCoro::Task<QByteArray> request(QString path, std::optional<QString> token, std::optional<Body> body,
                                    QPointer<AccountCancellation> cancellation = {});

private:
    QUrl m_origin;
    Limits m_limits;
    QNetworkAccessManager m_network;
};
