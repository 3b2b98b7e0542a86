/*
 * Tests the scripted server against a real QWebSocket client over loopback: handshake recording,
 * queued replies, silence, close codes, the handler, pushed frames and a dropped connection. Both
 * ends live in the test's thread, so exchanges are awaited with a condition before their results
 * are checked. The ASSERT on a list's size also guards the indexing after it.
 */
#include "support/LoopbackWebSocketServer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QWebSocket>

namespace {

// A client that keeps what it receives.
struct Client {
    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> binaries;
    bool closed = false;

    Client()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) { texts.append(t); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& b) { binaries.append(b); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    }

    // Returns true once the client side is connected, false if waitUntil gives up first. An empty
    // key sends no header.
    bool open(const QUrl& url, const QByteArray& apiKey = {})
    {
        QNetworkRequest request(url);
        if (!apiKey.isEmpty())
            request.setRawHeader("X-Api-Key", apiKey);
        socket.open(request);
        return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
};

} // namespace

TEST(LoopbackWebSocketServer, RecordsHandshakeAndFramesAndPlaysScriptedReplies)
{
    LoopbackWebSocketServer server;
    server.setOnConnect({LoopbackWebSocketAction::text(R"({"type":"session.created"})")});
    // The length is given because the data ends in a zero byte, which a plain C string would cut
    // off.
    server.enqueueReplies({LoopbackWebSocketAction::binary(QByteArray("\x11\x90\x00", 3))});
    // Answers the second message. The pause splits the list, so the text and the close are sent
    // from a timer and must still arrive in this order.
    server.enqueueReplies({LoopbackWebSocketAction::wait(std::chrono::milliseconds(20)),
                           LoopbackWebSocketAction::text("last"),
                           LoopbackWebSocketAction::close(QWebSocketProtocol::CloseCode(4001), "bye")});

    Client client;
    ASSERT_TRUE(client.open(server.url("/api/v3/sauc?x=1"), "key-1"));
    ASSERT_TRUE(waitUntil([&] { return client.texts.size() == 1; }));
    EXPECT_EQ(client.texts[0], R"({"type":"session.created"})");

    client.socket.sendBinaryMessage("audio");
    ASSERT_TRUE(waitUntil([&] { return client.binaries.size() == 1; }));
    EXPECT_EQ(client.binaries[0], QByteArray("\x11\x90\x00", 3));

    client.socket.sendTextMessage("finish");
    // The text was sent before the close, so this one wait covers both.
    ASSERT_TRUE(waitUntil([&] { return client.closed; }));
    EXPECT_EQ(client.texts.last(), "last");
    EXPECT_EQ(client.socket.closeCode(), QWebSocketProtocol::CloseCode(4001));
    EXPECT_EQ(client.socket.closeReason(), "bye");

    ASSERT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(server.handshakes()[0].url.path(), "/api/v3/sauc");
    EXPECT_EQ(server.handshakes()[0].url.query(), "x=1");
    EXPECT_EQ(server.handshakes()[0].header("X-Api-Key"), "key-1");
    ASSERT_EQ(server.messages().size(), 2);
    EXPECT_TRUE(server.messages()[0].binary);
    EXPECT_EQ(server.messages()[0].data, "audio");
    EXPECT_FALSE(server.messages()[1].binary);
    EXPECT_EQ(server.messages()[1].text(), "finish");
}

TEST(LoopbackWebSocketServer, StaysSilentWithoutAScriptAndSeesTheClientsCloseCode)
{
    LoopbackWebSocketServer server;
    Client client;
    ASSERT_TRUE(client.open(server.url()));
    client.socket.sendTextMessage("hello?");
    ASSERT_TRUE(server.waitForMessages(1));
    // Silence can only be shown by letting the full 100 ms pass. The server already has the
    // message, so a reply would have been started by now.
    EXPECT_FALSE(waitUntil([&] { return !client.texts.isEmpty(); }, std::chrono::milliseconds(100)));

    client.socket.close(QWebSocketProtocol::CloseCodeGoingAway);
    // The close code is stored in the same handler that marks the peer disconnected, so it can be
    // read after this wait.
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.clientCloseCode(0), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST(LoopbackWebSocketServer, HandlerRepliesAndDropEndsWithoutCloseFrame)
{
    LoopbackWebSocketServer server;
    server.setHandler([](const LoopbackWebSocketMessage& message) -> LoopbackWebSocketScript {
        if (message.text() == "drop")
            return {LoopbackWebSocketAction::drop()};
        return {LoopbackWebSocketAction::text("echo:" + message.text())};
    });
    Client client;
    ASSERT_TRUE(client.open(server.url()));
    client.socket.sendTextMessage("a");
    ASSERT_TRUE(waitUntil([&] { return client.texts.size() == 1; }));
    EXPECT_EQ(client.texts[0], "echo:a");

    // With no index this goes to the latest connection, without a client message prompting it.
    server.play({LoopbackWebSocketAction::binary("pushed")});
    ASSERT_TRUE(waitUntil([&] { return client.binaries.size() == 1; }));

    client.socket.sendTextMessage("drop");
    ASSERT_TRUE(waitUntil([&] { return client.closed; }));
    // A dropped connection brings no close frame, so the client has no reason text to report.
    EXPECT_TRUE(client.socket.closeReason().isEmpty());
    EXPECT_TRUE(server.waitForDisconnect(0));
}
