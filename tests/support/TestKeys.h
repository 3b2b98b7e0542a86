#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <optional>

// A certificate for "127.0.0.1", its own authority, made for one test by the openssl tool
// (a fresh P-256 key, valid for two days). The server form serves it; the client form
// trusts it and nothing else, with verification on.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    QSslConfiguration serverConfiguration() const;
    QSslConfiguration clientConfiguration() const;

    // Made in `folder` (the key file is removed again); none with `error` set when the
    // tool is missing or fails.
    static std::optional<TestCertificate> make(const QString& folder, QString* error);
};

// A fresh Ed25519 private key in PEM, made by the openssl tool in `folder` (the file is
// removed again); empty with `error` set when the tool is missing or fails.
QByteArray makeEd25519PrivateKey(const QString& folder, QString* error);
