#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>

// A test certificate authority, made fresh for each test run.
struct TestCertificateAuthority {
    QSslCertificate certificate;
    // A server certificate for `hostName` signed by this authority.
    std::pair<QSslCertificate, QSslKey> issue(const QByteArray& hostName) const;

    static TestCertificateAuthority create();

    QByteArray privateKeyPem;
};

// An https peer on 127.0.0.1: it presents one certificate and answers every request with
// one fixed HTML page.
class TlsPagePeer {
public:
    TlsPagePeer(std::pair<QSslCertificate, QSslKey> identity, QByteArray page);

    quint16 port() const { return m_server.serverPort(); }
    // Requests answered (after a handshake that succeeded).
    int answered() const { return m_answered; }

private:
    QSslServer m_server;
    QByteArray m_page;
    int m_answered = 0;
};
