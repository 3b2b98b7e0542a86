#include "configuration/OneShotUploadBody.h"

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

qint64 OneShotUploadBody::bytesAvailable() const
{
    return m_data.size() - m_position + QIODevice::bytesAvailable();
}

bool OneShotUploadBody::atEnd() const
{
    return m_position >= m_data.size() && QIODevice::bytesAvailable() == 0;
}

qint64 OneShotUploadBody::readData(char* data, qint64 maxSize)
{
    const qint64 count = std::min<qint64>(maxSize, m_data.size() - m_position);
    if (count <= 0)
        return m_position >= m_data.size() ? -1 : 0;
    std::memcpy(data, m_data.constData() + m_position, size_t(count));
    m_position += count;
    return count;
}

qint64 OneShotUploadBody::writeData(const char*, qint64)
{
    return -1;
}

QNetworkReply* OneShotUploadBody::send(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& verb,
                                       const QByteArray& data)
{
    // Unbuffered with a known length: Qt reads this device directly and, unable to rewind
    // it, never sends the request a second time.
    request.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* body = new OneShotUploadBody(data);
    QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
    body->setParent(reply);
    return reply;
}

QNetworkReply* OneShotUploadBody::post(QNetworkAccessManager& network, const QNetworkRequest& request,
                                       const QByteArray& data)
{
    return send(network, request, QByteArrayLiteral("POST"), data);
}
