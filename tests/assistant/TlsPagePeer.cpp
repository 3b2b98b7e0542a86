#include "TlsPagePeer.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* step)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + step);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(bool(key), "key");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

Certificate newCertificate(EVP_PKEY* key, const QByteArray& commonName, long serial)
{
    Certificate certificate(X509_new(), &X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.constData()), -1, -1, 0);
    return certificate;
}

template <typename Write>
QByteArray pem(Write write)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(write(bio.get()) == 1, "pem");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

QByteArray certificatePem(X509* certificate)
{
    return pem([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

QByteArray keyPem(EVP_PKEY* key)
{
    return pem([key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

Key readKey(const QByteArray& text)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.constData(), int(text.size())), &BIO_free);
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    check(bool(key), "read key");
    return key;
}

Certificate readCertificate(const QByteArray& text)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.constData(), int(text.size())), &BIO_free);
    Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    check(bool(certificate), "read certificate");
    return certificate;
}

} // namespace

TestCertificateAuthority TestCertificateAuthority::create()
{
    Key key = newKey();
    Certificate certificate = newCertificate(key.get(), "Orvane Test Authority", 1);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign authority");
    TestCertificateAuthority authority;
    authority.certificate = QSslCertificate(certificatePem(certificate.get()), QSsl::Pem);
    authority.privateKeyPem = keyPem(key.get());
    return authority;
}

std::pair<QSslCertificate, QSslKey> TestCertificateAuthority::issue(const QByteArray& hostName,
                                                                   const QList<QByteArray>& otherNames) const
{
    Key issuerKey = readKey(privateKeyPem);
    Certificate issuer = readCertificate(certificate.toPem());
    Key key = newKey();
    Certificate leaf = newCertificate(key.get(), hostName, 2);
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(issuer.get()));
    addExtension(leaf.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(leaf.get(), issuer.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(leaf.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
    QByteArray names = "DNS:" + hostName;
    for (const QByteArray& other : otherNames)
        names += ",DNS:" + other;
    addExtension(leaf.get(), issuer.get(), NID_subject_alt_name, names.constData());
    addExtension(leaf.get(), issuer.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(leaf.get(), issuerKey.get(), EVP_sha256()) > 0, "sign leaf");
    return {QSslCertificate(certificatePem(leaf.get()), QSsl::Pem), QSslKey(keyPem(key.get()), QSsl::Ec, QSsl::Pem)};
}

TlsPagePeer::TlsPagePeer(std::pair<QSslCertificate, QSslKey> identity, QByteArray page)
    : TlsPagePeer(std::move(identity), QMap<QByteArray, QByteArray> {})
{
    m_page = std::move(page);
}

TlsPagePeer::TlsPagePeer(std::pair<QSslCertificate, QSslKey> identity, QMap<QByteArray, QByteArray> pagesByPath)
    : m_pagesByPath(std::move(pagesByPath))
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.first);
    configuration.setPrivateKey(identity.second);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n"))
                    return;
                const QByteArray head = socket->readAll();
                ++m_answered;
                // "GET /path HTTP/1.1"
                const QByteArray path = head.left(head.indexOf("\r\n")).split(' ').value(1);
                const std::optional<QByteArray> page =
                    m_page ? m_page : (m_pagesByPath.contains(path) ? std::optional(m_pagesByPath.value(path)) : std::nullopt);
                const QByteArray status = page ? "200 OK" : "404 Not Found";
                const QByteArray body = page.value_or("missing");
                socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("tls peer: cannot listen");
}
