#pragma once

#include "llm/client/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

// One HTTP POST of the model client, read at its own pace: the head first, then the
// body whole or chunk by chunk. Every wait ends: `idleTimeout` without any traffic,
// `totalTimeout` (when given) for the whole exchange, or the cancellation token.
// Failures are thrown as LLMTransportError (the connection) or LLMCancelledError.
class LLMHttpTransfer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds idleTimeout;
        std::optional<std::chrono::milliseconds> totalTimeout;
    };

    // Error and plain bodies larger than this fail the request.
    static constexpr qsizetype maximumBodyBytes = 2 * 1024 * 1024;

    LLMHttpTransfer(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& body, Limits limits,
                    std::shared_ptr<CancellationToken> cancellation);
    ~LLMHttpTransfer() override;

    // Resumes once the response head is in.
    QCoro::Task<> waitForHead();
    // After the head: HTTP status (absent for a non-HTTP reply) and headers.
    std::optional<int> statusCode() const;
    QString header(const QByteArray& name) const;
    // The next bytes of the body; absent once it ended cleanly.
    QCoro::Task<std::optional<QByteArray>> nextChunk();
    // The whole (rest of the) body, at most `limit` bytes.
    QCoro::Task<QByteArray> readAll(qsizetype limit = maximumBodyBytes);

    // The request a QNetworkRequest is built with: no redirects to another origin.
    static QNetworkRequest makeRequest(const QUrl& url);
    // A model call's request: bearer key, JSON body, streamed or plain answer.
    static QNetworkRequest modelRequest(const QUrl& url, const QString& apiKey);
    // A timeout in seconds as whole milliseconds, never negative.
    static std::chrono::milliseconds timeoutFromSeconds(double seconds);

private:
    // Suspends until the reply makes progress; resumed from the event loop, never from
    // inside one of the reply's signals (the coroutine may delete the reply).
    struct Progress {
        LLMHttpTransfer* transfer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { transfer->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Progress progress() { return Progress{this}; }
    void wake();

    enum class AbortReason { none, timedOut, cancelled };
    void abortFor(AbortReason reason);
    bool hasHead() const;
    // Throws when the reply finished with a connection failure (or was aborted by us).
    void throwIfFailed() const;
    void throwIfAborted() const;

    QPointer<QNetworkReply> m_reply;
    QTimer m_idleTimer;
    QTimer m_totalTimer;
    AbortReason m_abortReason = AbortReason::none;
    std::shared_ptr<CancellationToken> m_cancellation;
    std::coroutine_handle<> m_waiter;
    bool m_wakePending = false;
};
