/*
 * Checks the loopback server from the client's end, mostly through QNetworkAccessManager and once
 * through a raw socket where the exact bytes matter. Client and server share the test's thread, so
 * fetch() waits with waitUntil() to let both make progress. Replies are scripted before the
 * request is sent, and the request count afterwards shows what reached the server, including
 * requests the client resent by itself.
 */
#include "support/LoopbackHttpServer.h"
#include "support/TestKeys.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

struct Result {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    // Number of readyRead signals, used to tell a streamed body from one that came in a single
    // piece.
    int readyReads = 0;
};

// Sends one request and returns when it has finished. A null body means GET; any other body, even
// an empty one that is not null, means POST.
Result fetch(QNetworkAccessManager& manager, const QUrl& url, const QByteArray& body = {},
             int transferTimeoutMs = 5000, const std::optional<QSslConfiguration>& tls = std::nullopt)
{
    QNetworkRequest request(url);
    if (tls)
        request.setSslConfiguration(*tls);
    request.setTransferTimeout(transferTimeoutMs);
    // Hands a 3xx reply back as it is, so following a redirect does not add requests to the
    // server's record.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("X-Api-Key", "secret");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = body.isNull() ? manager.get(request) : manager.post(request, body);
    Result result;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        ++result.readyReads;
        // Collected as it arrives, because the body is needed even when the transfer later fails.
        result.body += reply->readAll();
    });
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, std::chrono::milliseconds(10000)));
    // A reply that ended in an error may already be closed, and reading from a closed device just
    // prints a warning.
    if (reply->isOpen())
        result.body += reply->readAll();
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->rawHeader("Content-Type");
    reply->deleteLater();
    return result;
}

} // namespace

TEST(LoopbackHttpServer, RecordsRequestsAndAnswersInQueueOrderThenWithTheDefault)
{
    LoopbackHttpServer server;
    QNetworkAccessManager manager;
    server.enqueue(LoopbackHttpReply::json(201, {{"id", "a"}}));
    server.enqueue(LoopbackHttpReply::text(500, "boom"));

    // The POST takes the 201, the next GET takes the 500, and the third request finds the queue
    // empty and gets the default 404.
    const Result first = fetch(manager, server.url("/v1/x?model=m"), R"({"k":1})");
    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, R"({"id":"a"})");
    EXPECT_EQ(first.contentType, "application/json");
    const Result second = fetch(manager, server.url("/two"));
    EXPECT_EQ(second.status, 500);
    EXPECT_EQ(second.body, "boom");
    const Result third = fetch(manager, server.url("/three"));
    EXPECT_EQ(third.status, 404);

    ASSERT_EQ(server.requestCount(), 3);
    const LoopbackHttpRequest& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/v1/x");
    EXPECT_EQ(request.query(), "model=m");
    // fetch() sent this as "X-Api-Key", so the lookup also proves that letter case is ignored.
    EXPECT_EQ(request.header("x-api-key"), "secret");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.json().value("k").toInt(), 1);
    EXPECT_EQ(server.requests()[1].method, "GET");
}

TEST(LoopbackHttpServer, HandlerAnswersFromTheRequest)
{
    LoopbackHttpServer server;
    QNetworkAccessManager manager;
    server.setHandler([](const LoopbackHttpRequest& request) {
        return LoopbackHttpReply::text(200, "echo " + request.path()).withHeader("X-Tt-Logid", "log-1");
    });
    const Result result = fetch(manager, server.url("/hello"));
    EXPECT_EQ(result.body, "echo /hello");
}

TEST(LoopbackHttpServer, StreamsServerSentEventsInChunks)
{
    LoopbackHttpServer server;
    QNetworkAccessManager manager;
    server.enqueue(LoopbackHttpReply::sse({R"({"delta":"a"})", R"({"delta":"b"})", "[DONE]"},
                                          std::chrono::milliseconds(30)));
    const Result result = fetch(manager, server.url("/chat"), "{}");
    EXPECT_EQ(result.error, QNetworkReply::NoError);
    EXPECT_EQ(result.contentType, "text/event-stream");
    // The client has removed the chunk framing, so just the event text is left.
    EXPECT_EQ(result.body, "data: {\"delta\":\"a\"}\n\ndata: {\"delta\":\"b\"}\n\ndata: [DONE]\n\n");
    // Spaced chunks arrive as separate reads.
    EXPECT_GE(result.readyReads, 2);
}

TEST(LoopbackHttpServer, CutSilenceDelayAndRefusalFailTheClient)
{
    LoopbackHttpServer server;
    QNetworkAccessManager manager;

    // The client resends once a request whose connection closed before any answer.
    server.enqueue(LoopbackHttpReply::cut());
    // Both are used up by the single fetch below, which is why the count there is 2.
    server.enqueue(LoopbackHttpReply::cut());
    EXPECT_EQ(fetch(manager, server.url("/cut"), "{}").error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(server.requestCount(), 2);

    LoopbackHttpReply midBody = LoopbackHttpReply::text(200, QByteArray(1000, 'x'));
    // The head of this reply is 101 bytes long, so the client gets 19 of the promised 1000 body
    // bytes before the close. Having seen part of an answer, it does not resend.
    midBody.cutAfterBytes = 120;
    server.enqueue(midBody);
    EXPECT_EQ(fetch(manager, server.url("/mid"), "{}").error, QNetworkReply::RemoteHostClosedError);

    server.enqueue(LoopbackHttpReply::silence());
    // The client's own 150 ms transfer timeout ends the wait, as the server keeps the connection
    // open without sending.
    EXPECT_EQ(fetch(manager, server.url("/silent"), {}, 150).error, QNetworkReply::OperationCanceledError);

    LoopbackHttpReply late = LoopbackHttpReply::text(200, "late");
    late.delay = std::chrono::milliseconds(2000);
    server.enqueue(late);
    // The reply is due after 2000 ms, far beyond the client's 150 ms, so the delay looks like
    // silence.
    EXPECT_EQ(fetch(manager, server.url("/late"), {}, 150).error, QNetworkReply::OperationCanceledError);

    EXPECT_EQ(fetch(manager, LoopbackHttpServer::refusingUrl()).error, QNetworkReply::ConnectionRefusedError);
    // Two for the cut and one each for the broken body, the silence and the late reply; the
    // refused connection adds none.
    EXPECT_EQ(server.requestCount(), 5);
}

TEST(LoopbackHttpServer, ReadsAChunkedRequestBodyAndWritesRawChunks)
{
    LoopbackHttpServer server;
    LoopbackHttpReply reply;
    reply.chunked = true;
    reply.chunks = {"hello", "world!"};
    server.enqueue(reply);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Two chunks of 3 and 2 bytes followed by the zero chunk, which the server must join into
    // "abcde".
    socket.write("PUT /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    QByteArray raw;
    // Waits for the final chunk or the close, whichever is seen first, adding to `raw` on each
    // pass since the answer may come in pieces.
    ASSERT_TRUE(waitUntil([&] {
        raw += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState || raw.endsWith("0\r\n\r\n");
    }));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].body, "abcde");
    EXPECT_TRUE(raw.startsWith("HTTP/1.1 200 OK\r\n"));
    // The first blank line ends the head; after it the sizes 5 and 6 frame the two entries.
    EXPECT_TRUE(raw.endsWith("\r\n\r\n5\r\nhello\r\n6\r\nworld!\r\n0\r\n\r\n"));
}

// The TLS form: a client that trusts the test's certificate is answered over https; one
// that does not fails its handshake and sends no request.
TEST(LoopbackHttpServer, TlsFormAnswersOnlyAClientTrustingItsCertificate)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString error;
    const std::optional<TestCertificate> certificate = TestCertificate::make(folder.path(), &error);
    ASSERT_TRUE(certificate) << error.toStdString();
    LoopbackHttpServer server(certificate->serverConfiguration());
    server.setDefaultReply(LoopbackHttpReply::text(200, "secure"));
    EXPECT_EQ(server.url("/x").scheme(), QStringLiteral("https"));
    QNetworkAccessManager manager;

    const Result trusted = fetch(manager, server.url("/x"), {}, 10000, certificate->clientConfiguration());
    EXPECT_EQ(trusted.error, QNetworkReply::NoError);
    EXPECT_EQ(trusted.body, "secure");
    ASSERT_EQ(server.requestCount(), 1);

    // Another client, which knows nothing of the first one's session.
    QNetworkAccessManager otherManager;
    QSslConfiguration stranger = QSslConfiguration::defaultConfiguration();
    // With no authorities the client cannot verify the server's certificate, so its handshake has
    // to fail.
    stranger.setCaCertificates({});
    const Result refused = fetch(otherManager, server.url("/y"), {}, 10000, stranger);
    EXPECT_EQ(refused.error, QNetworkReply::SslHandshakeFailedError);
    // Still 1: the failure comes before any HTTP bytes are sent, so no request is recorded.
    EXPECT_EQ(server.requestCount(), 1);
}
