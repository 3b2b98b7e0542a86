#pragma once

#include <QByteArray>
#include <QIODevice>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A request body that can be read once and never rewound. Qt's HTTP layer silently resends
// a request whose connection closes before the first byte of the answer; with a body it
// cannot rewind, it gives up instead, so each attempt of ours reaches the peer at most once
// and the closed connection surfaces as that attempt's failure.
class OneShotUploadBody : public QIODevice {
    Q_OBJECT
public:
    explicit OneShotUploadBody(QByteArray data, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

    // Sends `verb` ("POST") with `data` through `network`; the body belongs to the reply.
    static QNetworkReply* send(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& verb,
                               const QByteArray& data);
    static QNetworkReply* post(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& data);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QByteArray m_data;
    qint64 m_position = 0;
};
