#pragma once

#include <QByteArray>
#include <QIODevice>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A request body that Qt may rewind only to follow a redirect. Qt's HTTP layer silently
// resends a request whose connection closes before the first byte of the answer; refused
// the rewind, it gives up instead, so each attempt of ours reaches the peer at most once
// and the closed connection surfaces as that attempt's failure. A redirect that keeps the
// method (307, 308) still carries the body.
class OneShotUploadBody : public QIODevice {
    Q_OBJECT
public:
    explicit OneShotUploadBody(QByteArray data, QObject* parent = nullptr);

    qint64 size() const override { return m_data.size(); }
    bool seek(qint64 position) override;

    // Sends `verb` ("POST") with `data` through `network`; the body belongs to the reply.
    static QNetworkReply* send(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& verb,
                               const QByteArray& data);
    static QNetworkReply* post(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& data);

    // The reply's error as the caller should see it: Qt reports a connection closed before
    // the answer as "cannot resend" (ContentReSendError), which is RemoteHostClosedError.
    static int transportError(const QNetworkReply& reply);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QByteArray m_data;
    // Set when a redirect's head arrived; one rewind, for the redirected request.
    bool m_rewindAllowed = false;
};
