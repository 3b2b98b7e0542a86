#pragma once

#include "configuration/TranscriptionProvider.h"
#include "speech/TranscriptionSettings.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class CancellationToken;
class Clock;

// One HTTP reply of a speech service: its status and its whole body.
struct SpeechHttpReply {
    int status = 0;  // 0 when the reply carried no HTTP status
    QByteArray body;
};

// The HTTP client of the speech service: no cache, no cookies, redirects followed only
// within the same origin (requests carry credentials), and a deadline on every exchange.
// Its transfers run on a thread of its own: Qt hands a request body to its HTTP layer
// 16 KB at a time through the thread of the network manager, and a recording's upload
// must not wait each time for the main thread to finish drawing. `post` is called from
// the thread that made the session (the main thread for `shared()`).
class SpeechHttpSession {
public:
    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::seconds(120);

    explicit SpeechHttpSession(std::chrono::milliseconds timeout = defaultTimeout);
    ~SpeechHttpSession();
    SpeechHttpSession(const SpeechHttpSession&) = delete;
    SpeechHttpSession& operator=(const SpeechHttpSession&) = delete;

    static SpeechHttpSession& shared();

    std::chrono::milliseconds timeout() const { return m_timeout; }

    // POSTs `body` and waits for the whole reply. Any reply with an HTTP status is
    // returned whatever the status; a transport failure (refused, reset, cut short, TLS,
    // a redirect to another origin without status, the deadline) throws SpeechSystemError
    // of the network domain. A fired `cancellation` aborts the transfer (the peer sees its
    // connection closed) and throws SpeechInputError::cancelled.
    QCoro::Task<SpeechHttpReply> post(QNetworkRequest request, QByteArray body,
                                      std::shared_ptr<CancellationToken> cancellation = {});

private:
    QThread m_thread;
    // Lives on m_thread; every reply it makes is touched only there.
    QNetworkAccessManager* m_manager;
    std::chrono::milliseconds m_timeout;
};

// What a transcription run uses besides its settings; tests give their own.
struct SpeechServices {
    SpeechHttpSession* http = nullptr;  // SpeechHttpSession::shared() when null
    Clock* clock = nullptr;             // Clock::system() when null
    // Fired when the recording's input is given up: every request of the run ends.
    std::shared_ptr<CancellationToken> cancellation;

    SpeechHttpSession& httpSession() const;
    Clock& runClock() const;
    // Throws SpeechInputError::cancelled once `cancellation` has fired.
    void throwIfCancelled() const;
};

namespace SpeechTranscriptionService {

// Whether credentials may be sent to `url`: https and wss anywhere, plain http and ws only
// to a loopback host.
bool mayCarryCredentials(const QUrl& url);

// Throws requestFailed for `provider` when `url` may not carry credentials.
void requireSecureEndpoint(const QUrl& url, TranscriptionProvider provider);

// Accepts any 2xx reply; otherwise throws: a refused key for 401 and 403 (naming
// `keyPlace`), the JSON body's error text framed as the service's answer, or
// "语音转写请求失败：HTTP <status>" (no status: "语音转写请求没有返回 HTTP 响应。").
void validateHTTPResponse(const SpeechHttpReply& reply, TranscriptionProvider provider,
                          const SpeechKeyPlace& keyPlace = {});

// `base` with one path component appended after its own path, with one slash between.
QUrl appendingPathComponent(const QUrl& base, const QString& component);

} // namespace SpeechTranscriptionService
