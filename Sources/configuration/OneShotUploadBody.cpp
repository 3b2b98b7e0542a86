#include "configuration/OneShotUploadBody.h"

#include "platform/TcpLowDelay.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cstring>

OneShotUploadBody::OneShotUploadBody(QByteArray data, QObject* parent)
    : QIODevice(parent)
    , m_data(std::move(data))
{
    open(QIODevice::ReadOnly);
}

bool OneShotUploadBody::seek(qint64 position)
{
    // Qt seeks only to send the body again: allowed once per redirect, refused quietly
    // otherwise, which is what keeps Qt from sending the request a second time.
    if (!m_rewindAllowed)
        return false;
    m_rewindAllowed = false;
    return QIODevice::seek(position);
}

qint64 OneShotUploadBody::readData(char* data, qint64 maxSize)
{
    const qint64 count = std::min<qint64>(maxSize, m_data.size() - pos());
    if (count <= 0)
        return 0;
    std::memcpy(data, m_data.constData() + pos(), size_t(count));
    return count;
}

qint64 OneShotUploadBody::writeData(const char*, qint64)
{
    return -1;
}

QNetworkReply* OneShotUploadBody::send(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& verb,
                                       const QByteArray& data)
{
    auto* body = new OneShotUploadBody(data);
    QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
    // A kept-alive connection is already open: switched now, while the HTTP layer takes
    // the request up (the body it asks for comes through this thread, so after the
    // switch). A new connection is switched when it starts.
    TcpLowDelay::applyToOpenConnections();
    body->setParent(reply);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, [] { TcpLowDelay::applyToOpenConnections(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, body, [reply, body] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status <= 399)
            body->m_rewindAllowed = true;
    });
    return reply;
}

QNetworkReply* OneShotUploadBody::post(QNetworkAccessManager& network, const QNetworkRequest& request,
                                       const QByteArray& data)
{
    return send(network, request, QByteArrayLiteral("POST"), data);
}

int OneShotUploadBody::transportError(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    return error == QNetworkReply::ContentReSendError ? int(QNetworkReply::RemoteHostClosedError) : int(error);
}
