/*
 * Posts one request and lets a coroutine read the reply as it arrives. Network signals restart the
 * idle timer and call wake(), which queues the resumption of the stored waiter; the waiter's loop
 * then looks at the reply's state again. Timeouts and cancellation go through abortFor, which
 * records the reason so that the loops can throw the matching error. There is room for one waiter
 * handle, so reads on the same transfer must not overlap.
 */
#include "llm/client/LLMHttpTransfer.h"

#include "configuration/OneShotUploadBody.h"
#include "configuration/L10n.h"
#include "llm/client/LLMClientError.h"
#include "llm/client/LLMTransportError.h"

#include <algorithm>


LLMHttpTransfer::LLMHttpTransfer(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& body,
                                 Limits limits, std::shared_ptr<CancellationToken> cancellation)
    : m_cancellation(std::move(cancellation))
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(limits.idleTimeout);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { abortFor(AbortReason::timedOut); });
    if (limits.totalTimeout) {
        m_totalTimer.setSingleShot(true);
        m_totalTimer.setInterval(*limits.totalTimeout);
        connect(&m_totalTimer, &QTimer::timeout, this, [this] { abortFor(AbortReason::timedOut); });
    }

    m_reply = OneShotUploadBody::post(network, request, body);
    const auto activity = [this] {
        m_idleTimer.start();
        wake();
    };
    connect(m_reply, &QNetworkReply::metaDataChanged, this, activity);
    connect(m_reply, &QNetworkReply::readyRead, this, activity);
    // Upload progress proves the connection is alive but brings nothing to read, so it restarts
    // the timer without waking the waiter.
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this] { m_idleTimer.start(); });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        m_idleTimer.stop();
        m_totalTimer.stop();
        wake();
    });
    m_idleTimer.start();
    if (limits.totalTimeout)
        m_totalTimer.start();
    if (m_cancellation) {
        connect(m_cancellation.get(), &CancellationToken::cancelled, this, [this] { abortFor(AbortReason::cancelled); });
        // A token cancelled before the connect above will not signal this object, so its state is
        // checked once here.
        if (m_cancellation->isCancelled())
            abortFor(AbortReason::cancelled);
    }
}

LLMHttpTransfer::~LLMHttpTransfer()
{
    if (m_reply) {
        // Disconnecting comes first because abort() emits finished, which would otherwise call
        // back into this object during its destruction.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QNetworkRequest LLMHttpTransfer::makeRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    // The bearer key must never follow a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

QNetworkRequest LLMHttpTransfer::modelRequest(const QUrl& url, const QString& apiKey)
{
    QNetworkRequest request = makeRequest(url);
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "text/event-stream, application/json");
    return request;
}

std::chrono::milliseconds LLMHttpTransfer::timeoutFromSeconds(double seconds)
{
    // The cast drops fractions of a millisecond: 1.5 gives 1500, 0.0004 gives 0, and -3 is raised
    // to 0.
    return std::chrono::milliseconds(qint64(std::max(seconds, 0.0) * 1000.0));
}

void LLMHttpTransfer::wake()
{
    // Several signals before the queued call runs lead to one resumption. Signals without a waiter
    // can be dropped, because the reading loops inspect the reply before they suspend.
    if (!m_waiter || m_wakePending)
        return;
    m_wakePending = true;
    // Queued on this object: dropped with it if the transfer is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Both fields are cleared before resume(), since the coroutine may suspend again or
            // destroy this transfer while it runs.
            m_wakePending = false;
            if (auto waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

void LLMHttpTransfer::abortFor(AbortReason reason)
{
    // A timer firing after the reply finished must not turn a complete answer into a timeout.
    if (!m_reply || m_reply->isFinished())
        return;
    m_abortReason = reason;
    m_reply->abort();
}

bool LLMHttpTransfer::hasHead() const
{
    return m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

void LLMHttpTransfer::throwIfAborted() const
{
    // The token is read directly as well, so a cancellation after the reply finished still throws,
    // although abortFor records nothing then. Cancellation takes precedence over a timeout.
    if (m_abortReason == AbortReason::cancelled || (m_cancellation && m_cancellation->isCancelled()))
        throw LLMCancelledError();
    if (m_abortReason == AbortReason::timedOut)
        throw LLMTransportError(LLMTransportError::timedOut);
}

void LLMHttpTransfer::throwIfFailed() const
{
    throwIfAborted();
    const auto error = QNetworkReply::NetworkError(OneShotUploadBody::transportError(*m_reply));
    if (error == QNetworkReply::NoError)
        return;
    // With a status line in, HTTP-level errors (4xx/5xx) are the reply, not a failure.
    const bool connectionFailure = (error > 0 && error < 200) || error == QNetworkReply::ProtocolFailure
                                   || error == QNetworkReply::UnknownNetworkError;
    // Qt numbers connection and proxy errors below 200. A 404 (ContentNotFoundError, 203) with its
    // head in is left to the caller, while a connection closed in mid-body (RemoteHostClosedError,
    // 2) throws despite the valid status.
    if (hasHead() && !connectionFailure)
        return;
    throw LLMTransportError::fromNetworkError(error);
}

QCoro::Task<> LLMHttpTransfer::waitForHead()
{
    while (!hasHead() && !m_reply->isFinished())
        co_await progress();
    throwIfAborted();
    if (!hasHead())
        throwIfFailed();
    if (!hasHead())
        throw LLMTransportError(LLMTransportError::badServerResponse);
}

std::optional<int> LLMHttpTransfer::statusCode() const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

QString LLMHttpTransfer::header(const QByteArray& name) const
{
    return QString::fromUtf8(m_reply->rawHeader(name));
}

QCoro::Task<std::optional<QByteArray>> LLMHttpTransfer::nextChunk()
{
    while (true) {
        // The order matters: an abort wins over buffered bytes, and buffered bytes are handed out
        // before the finished state is looked at, so the tail of a finished reply is not lost.
        throwIfAborted();
        if (m_reply->bytesAvailable() > 0)
            co_return m_reply->readAll();
        if (m_reply->isFinished()) {
            throwIfFailed();
            co_return std::nullopt;
        }
        co_await progress();
    }
}

QCoro::Task<QByteArray> LLMHttpTransfer::readAll(qsizetype limit)
{
    QByteArray body;
    while (true) {
        throwIfAborted();
        body += m_reply->readAll();
        if (body.size() > limit) {
            // The reason none stops the download without marking it as timed out or cancelled; the
            // caller gets the size error below. A body of exactly `limit` bytes still passes.
            abortFor(AbortReason::none);
            throw LLMClientError::requestFailed(
                QStringLiteral(L10N_MARK("模型服务的响应超过 {0} MB，已停止读取。"))
                    .replace(QStringLiteral("{0}"), QString::number(limit / (1024 * 1024))));
        }
        if (m_reply->isFinished()) {
            throwIfFailed();
            co_return body;
        }
        co_await progress();
    }
}
