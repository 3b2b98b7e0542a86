#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>

#include <optional>

// A test certificate authority, made fresh for each test run.
struct TestCertificateAuthority {
    QSslCertificate certificate;
    // A server certificate for `hostName` (and any `otherNames`) signed by this authority.
    std::pair<QSslCertificate, QSslKey> issue(const QByteArray& hostName, const QList<QByteArray>& otherNames = {}) const;

    static TestCertificateAuthority create();

    QByteArray privateKeyPem;
};

// An https peer on 127.0.0.1: it presents one certificate and answers every request with
// one fixed HTML page, or each path with its own page (404 for any other).
class TlsPagePeer {
public:
    TlsPagePeer(std::pair<QSslCertificate, QSslKey> identity, QByteArray page);
    TlsPagePeer(std::pair<QSslCertificate, QSslKey> identity, QMap<QByteArray, QByteArray> pagesByPath);

    quint16 port() const { return m_server.serverPort(); }
    // Requests answered (after a handshake that succeeded).
    int answered() const { return m_answered; }

private:
    QSslServer m_server;
    std::optional<QByteArray> m_page;
    QMap<QByteArray, QByteArray> m_pagesByPath;
    int m_answered = 0;
};
