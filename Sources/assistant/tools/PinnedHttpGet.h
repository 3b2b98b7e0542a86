#pragma once

#include "assistant/tools/ToolContext.h"
#include "assistant/tools/WebFetchConnector.h"
#include "llm/client/CancellationToken.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QUrl>

#include <chrono>
#include <memory>

class QTcpSocket;

// One HTTP/1.1 GET of a page over a connection to an address that was checked before:
// no name lookup of its own, no proxy; https verifies the page's host name. Blocking, for
// a worker thread; every wait ends at the idle deadline or the transfer's deadline.
// Network failures throw LLMTransportError with the URL-loading code.
class PinnedHttpGet {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct Head {
        int status = 0;
        Headers headers;
        // First value, matched case-insensitively; empty when missing.
        QByteArray header(const QByteArray& name) const;
    };

    struct Body {
        // Decoded (gzip and deflate inflated), at most the cap.
        QByteArray bytes;
        // More decoded bytes would have followed the cap.
        bool truncated = false;
    };

    PinnedHttpGet(QUrl url, QList<QHostAddress> addresses, std::shared_ptr<WebFetchConnector> connector, WebFetchLimits limits,
                  Deadline transferDeadline, std::shared_ptr<CancellationToken> cancellation);
    ~PinnedHttpGet();
    PinnedHttpGet(const PinnedHttpGet&) = delete;
    PinnedHttpGet& operator=(const PinnedHttpGet&) = delete;

    // Connects, sends the request and reads the status line and headers.
    Head readHead(const Headers& requestHeaders);
    // Reads the body; at the cap the connection is closed instead of read on.
    Body readBody(qint64 cap);

private:
    void connect();
    // Waits for more bytes; false when the peer closed the connection.
    bool waitForBytes();
    QByteArray takeRawBody(qint64 want, bool* ended);
    std::chrono::milliseconds nextWait() const;
    void checkCancelled() const;

    QUrl m_url;
    QList<QHostAddress> m_addresses;
    std::shared_ptr<WebFetchConnector> m_connector;
    WebFetchLimits m_limits;
    Deadline m_deadline;
    std::shared_ptr<CancellationToken> m_cancellation;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
    Head m_head;
};
