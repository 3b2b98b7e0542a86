/*
 * Makes throwaway key material by running the openssl tool and reading back the files it writes.
 * TestCertificate::make() yields a self-signed certificate with its key, from which the two
 * configuration methods build the matching ends of a TLS connection; makeEd25519PrivateKey()
 * returns the PEM text itself. Both makers use fixed file names, so calls running at the same time
 * need different folders, and both block until the tool ends or 30 seconds pass.
 */
#include "support/TestKeys.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

QSslConfiguration TestCertificate::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // The server asks its clients for no certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

QSslConfiguration TestCertificate::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities instead of adding to them. The certificate is self-signed,
    // so it is its own issuer and verifies against itself.
    configuration.setCaCertificates({certificate});
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

std::optional<TestCertificate> TestCertificate::make(const QString& folder, QString* error)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        *error = QStringLiteral("openssl is missing (scripts/install-deps)");
        return std::nullopt;
    }
    const QString keyPath = folder + QStringLiteral("/loopback-key.pem");
    const QString certificatePath = folder + QStringLiteral("/loopback-certificate.pem");
    QProcess tool;
    // The key is written without a passphrase (-nodes), as none is given when it is read back. The
    // address is also set as an IP alternative name, the field in which TLS clients look for an
    // address rather than a host name.
    tool.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"),
                         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // waitForFinished() is false on a timeout and also when the tool could not be started; a crash
    // or a non-zero exit code counts as a failure too.
    const bool ran = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ran)
        tool.kill();
    QFile keyFile(keyPath);
    QFile certificateFile(certificatePath);
    TestCertificate made;
    if (ran && keyFile.open(QIODevice::ReadOnly) && certificateFile.open(QIODevice::ReadOnly)) {
        // The algorithm has to match the key type requested from the tool above, an elliptic curve
        // key.
        made.key = QSslKey(keyFile.readAll(), QSsl::Ec);
        made.certificate = QSslCertificate(certificateFile.readAll());
    }
    // Removed before the result is judged, so the failure path below leaves no key file from a
    // finished tool either.
    keyFile.remove();
    certificateFile.remove();
    // Covers a failed run and files that could not be opened or parsed, because the key and
    // certificate start out null.
    if (made.key.isNull() || made.certificate.isNull()) {
        *error = QStringLiteral("openssl made no usable certificate: ") + QString::fromUtf8(tool.readAllStandardError());
        return std::nullopt;
    }
    return made;
}

QByteArray makeEd25519PrivateKey(const QString& folder, QString* error)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        *error = QStringLiteral("openssl is missing (scripts/install-deps)");
        return {};
    }
    const QString path = folder + QStringLiteral("/release-key.pem");
    QProcess tool;
    tool.start(openssl, {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                         QStringLiteral("-out"), path});
    const bool ran = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ran)
        tool.kill();
    QFile file(path);
    // The file is read only after a successful run, so a partly written key is not returned.
    const QByteArray key = ran && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.remove();
    if (key.isEmpty())
        *error = QStringLiteral("openssl made no key: ") + QString::fromUtf8(tool.readAllStandardError());
    return key;
}
