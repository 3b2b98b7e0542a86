#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <exception>

// A failure of the connection itself (no usable HTTP reply), named by the URL-loading
// error numbers that log reasons carry ("network_-1001").
class LLMTransportError : public std::exception {
public:
    enum Code : int {
        unknown = -1,
        cancelled = -999,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        userAuthenticationRequired = -1013,
        insecureRedirect = -1022,
        secureConnectionFailed = -1200,
        cannotLoadFromNetwork = -2000,
    };

    explicit LLMTransportError(int code);

    // The one table from Qt's network errors to these codes.
    static int codeFor(QNetworkReply::NetworkError error);
    static LLMTransportError fromNetworkError(QNetworkReply::NetworkError error) { return LLMTransportError(codeFor(error)); }

    int code() const { return m_code; }
    const QString& localizedDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    int m_code;
    QString m_description;
    QByteArray m_utf8;
};
