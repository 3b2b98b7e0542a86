#pragma once

#include "platform/Clock.h"
#include "speech/CoroutineWaiters.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class CancellationToken;
class QWebSocket;
class SpeechSystemError;

// The client WebSocket of the streaming speech services: QWebSocket with awaitable sends
// and receives, a handshake time-out and receive deadlines on an injectable clock, so a
// silent server never holds a caller past its deadline. Lives on one thread.
//
// Every failure of the connection itself (refused, TLS, handshake time-out, closed by
// the server or by `close()`) is thrown as SpeechSystemError of the network domain.
class StreamingSocket : public QObject {
    Q_OBJECT
public:
    struct Message {
        bool binary = false;
        QByteArray data;  // UTF-8 for text messages

        QString text() const { return QString::fromUtf8(data); }
    };

    // The code of the error thrown once `close()` has ended the connection.
    static constexpr int cancelledErrorCode = -999;

    explicit StreamingSocket(Clock& clock, QObject* parent = nullptr);
    ~StreamingSocket() override;

    // Starts the opening handshake; it fails unless the server accepts within `handshakeTimeout`.
    void open(const QNetworkRequest& request, std::chrono::milliseconds handshakeTimeout);

    // Wait for the handshake when it is still running, then send one message.
    QCoro::Task<> sendText(QString text);
    QCoro::Task<> sendBinary(QByteArray data);

    // The next message in arrival order, or nothing once `deadline` has passed. Messages
    // that arrived before the connection ended are delivered first; then its failure is thrown.
    QCoro::Task<std::optional<Message>> receive(std::optional<QDateTime> deadline = std::nullopt);

    // Closes with `code` (a handshake in progress is aborted); every pending and later
    // operation fails. Calling it again does nothing.
    void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway);

    // Closes the socket as `close()` does once `cancellation` fires (none: never).
    void closeOn(const std::shared_ptr<CancellationToken>& cancellation);

    // Closes the socket with "going away" when the scope that holds it ends, however it ends.
    struct CloseOnExit {
        StreamingSocket& socket;
        ~CloseOnExit() { socket.close(QWebSocketProtocol::CloseCodeGoingAway); }
    };

    // The failure of a receive that the server left unanswered for a whole request time-out.
    static SpeechSystemError timedOutError();

    bool isOpen() const { return m_state == State::open; }
    bool usesProxy() const;

signals:
    // The server accepted the handshake.
    void opened();
    // The connection ended after it was open; `closeCode` is the close handshake's code.
    void closed(int closeCode);
    // The connection is over; `errorDomain` is empty when no socket error ended it.
    void finished(const QString& errorDomain, int errorCode);

private:
    enum class State { idle, connecting, open, ended };

    void onConnected();
    void onDisconnected();
    void onError();
    void onMessage(bool binary, const QByteArray& data);
    void end(const SpeechSystemError& failure);
    // A network failure; one before the connection opened names the address it went to.
    SpeechSystemError connectionFailure(QString description, int code) const;
    void notifyWaiters();
    void handshakeTimedOut();
    QCoro::Task<> waitUntilOpen();
    // How the connection ended; shared with waiting coroutines so that one resumed after the
    // socket is gone reads this, never the socket.
    struct Ending {
        std::shared_ptr<const SpeechSystemError> failure;
    };
    [[noreturn]] static void throwFailure(const Ending& ending);

    static QCoro::Task<> watchHandshake(QPointer<StreamingSocket> socket, Clock* clock, std::chrono::milliseconds timeout);
    static QCoro::Task<> notifyAfter(QPointer<StreamingSocket> socket, Clock* clock, std::chrono::milliseconds delay,
                                     std::shared_ptr<bool> pending);

    Clock& m_clock;
    QWebSocket* m_socket;
    State m_state = State::idle;
    bool m_closedByClient = false;
    // The address opened, without user info, query or fragment.
    QString m_address;
    bool m_wasOpen = false;
    std::optional<int> m_socketErrorCode;
    std::shared_ptr<Ending> m_ending = std::make_shared<Ending>();
    std::deque<Message> m_inbox;
    CoroutineWaiters m_waiters;
};
