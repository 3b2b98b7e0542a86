#include "speech/live/StreamingSocket.h"

#include "support/AwaitTask.h"
#include "support/FastClock.h"
#include "speech/SpeechTranscriptionError.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackWebSocketServer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using namespace std::chrono_literals;

namespace {

// The network error a call throws, or nothing when it throws none.
template <typename Call>
std::optional<SpeechSystemError> networkFailureOf(Call&& call)
{
    try {
        call();
    } catch (const SpeechSystemError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(StreamingSocket, SendsBeforeTheHandshakeEndsAndReceivesInArrivalOrder)
{
    LoopbackWebSocketServer server;
    server.enqueueReplies({LoopbackWebSocketAction::text("one"), LoopbackWebSocketAction::binary("two")});
    FastClock clock(1);
    StreamingSocket socket(clock);
    QNetworkRequest request(server.url("/v1/realtime?intent=transcription"));
    request.setRawHeader("Authorization", "Bearer k");
    socket.open(request, 20s);
    awaitValue(socket.sendText(QStringLiteral("hello")));
    EXPECT_TRUE(socket.isOpen());

    const auto first = awaitValue(socket.receive());
    const auto second = awaitValue(socket.receive());
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->binary);
    EXPECT_EQ(first->text(), "one");
    EXPECT_TRUE(second->binary);
    EXPECT_EQ(second->data, "two");
    ASSERT_EQ(server.handshakes().size(), 1);
    EXPECT_EQ(server.handshakes()[0].url.query(), "intent=transcription");
    EXPECT_EQ(server.handshakes()[0].header("Authorization"), "Bearer k");
}

TEST(StreamingSocket, ASilentServerEndsAReceiveAtItsDeadline)
{
    LoopbackWebSocketServer server;
    FastClock clock(20);
    StreamingSocket socket(clock);
    socket.open(QNetworkRequest(server.url()), 20s);
    awaitValue(socket.sendBinary("x"));
    const QDateTime deadline = clock.now().addSecs(8);
    const auto message = awaitValue(socket.receive(deadline));
    EXPECT_FALSE(message.has_value());
    EXPECT_GE(clock.now(), deadline);
}

TEST(StreamingSocket, MessagesBeforeTheServersCloseAreDeliveredThenTheCloseIsThrown)
{
    LoopbackWebSocketServer server;
    server.enqueueReplies({LoopbackWebSocketAction::text("last"),
                           LoopbackWebSocketAction::close(QWebSocketProtocol::CloseCodeNormal)});
    FastClock clock(1);
    StreamingSocket socket(clock);
    std::optional<int> closeCode;
    QObject::connect(&socket, &StreamingSocket::closed, [&](int code) { closeCode = code; });
    socket.open(QNetworkRequest(server.url()), 20s);
    awaitValue(socket.sendText("bye"));
    ASSERT_TRUE(server.waitForDisconnect(0));
    ASSERT_TRUE(waitUntil([&] { return closeCode.has_value(); }));
    EXPECT_EQ(awaitValue(socket.receive())->text(), "last");
    const auto failure = networkFailureOf([&] { awaitValue(socket.receive()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), SpeechSystemError::Domain::network);
    EXPECT_EQ(*closeCode, 1000);
}

TEST(StreamingSocket, CloseSendsGoingAwayAndEndsPendingReceives)
{
    LoopbackWebSocketServer server;
    FastClock clock(1);
    StreamingSocket socket(clock);
    socket.open(QNetworkRequest(server.url()), 20s);
    awaitValue(socket.sendText("x"));
    bool threw = false;
    auto pending = [](StreamingSocket* s, bool* threw) -> QCoro::Task<> {
        try {
            co_await s->receive();
        } catch (const SpeechSystemError&) {
            *threw = true;
        }
    }(&socket, &threw);
    socket.close();
    ASSERT_TRUE(waitUntil([&] { return threw; }));
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_TRUE(networkFailureOf([&] { awaitValue(socket.sendText("late")); }).has_value());
}

TEST(StreamingSocket, ClosingRightBeforeDestructionStillReachesTheServer)
{
    LoopbackWebSocketServer server;
    FastClock clock(1);
    {
        StreamingSocket socket(clock);
        socket.open(QNetworkRequest(server.url()), 20s);
        awaitValue(socket.sendText("x"));
        socket.close();
    }
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST(StreamingSocket, RefusedAndSilentHandshakesFailAsNetworkErrors)
{
    LoopbackHttpServer silent;
    silent.setDefaultReply(LoopbackHttpReply::silence());
    const QUrl silentUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(silent.port()));
    QUrl refused = LoopbackHttpServer::refusingUrl();
    refused.setScheme(QStringLiteral("ws"));
    for (QUrl url : {refused, silentUrl}) {
        SCOPED_TRACE(url.toString().toStdString());
        // The message names the address, never its user info, query or fragment.
        const QString address = url.toString();
        url.setUserInfo(QStringLiteral("user:secret"));
        url.setQuery(QStringLiteral("key=hidden"));
        url.setFragment(QStringLiteral("part"));
        FastClock clock(200);
        StreamingSocket socket(clock);
        socket.open(QNetworkRequest(url), 20s);
        const auto failure = networkFailureOf([&] { awaitValue(socket.sendText("x")); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain(), SpeechSystemError::Domain::network);
        EXPECT_EQ(speechTranscriptionFailureMessage(*failure),
                  QStringLiteral("无法连接语音识别服务 %1。请检查网络连接，以及这个地址是否正确。").arg(address));
    }
}

namespace {

// Waits on `socket` with `operation`; on failure records it and, when `owner`, deletes the
// socket as a caller that holds it may.
QCoro::Task<> waitThenMaybeDelete(StreamingSocket* socket, bool receive, bool owner, std::optional<QString>* failure)
{
    try {
        if (receive)
            co_await socket->receive();
        else
            co_await socket->sendText(QStringLiteral("x"));
    } catch (const SpeechSystemError& error) {
        *failure = error.description();
        if (owner)
            delete socket;
    }
}

} // namespace

// Two coroutines wait on one socket and the first one resumed deletes it: the second still
// ends with the connection's failure, without touching the deleted socket (run under
// -fsanitize=address to see a use after free).
TEST(StreamingSocket, AWaiterResumedAfterAnotherDeletedTheSocketGetsTheFailure)
{
    for (const bool receive : {true, false}) {
        SCOPED_TRACE(receive ? "receive" : "send during the handshake");
        LoopbackWebSocketServer server;
        FastClock clock(1);
        auto* socket = new StreamingSocket(clock);
        if (receive) {
            socket->open(QNetworkRequest(server.url()), 20s);
            awaitValue(socket->sendText(QStringLiteral("x")));
        } else {
            QUrl refused = LoopbackHttpServer::refusingUrl();
            refused.setScheme(QStringLiteral("ws"));
            socket->open(QNetworkRequest(refused), 20s);
        }
        std::optional<QString> first;
        std::optional<QString> second;
        auto deleting = waitThenMaybeDelete(socket, receive, true, &first);
        auto other = waitThenMaybeDelete(socket, receive, false, &second);
        if (receive)
            socket->close();
        ASSERT_TRUE(waitUntil([&] { return first && second; }));
        EXPECT_EQ(second, first);
    }
}
