/*
 * Posts bodies to a loopback HTTP server and compares what the server received with how the reply
 * ended. The server is told its answers before the request goes out: a cut connection, a plain
 * answer, or a redirect followed by one. Each test waits for the reply to finish before it looks
 * at the recorded requests.
 */
#include "configuration/OneShotUploadBody.h"
#include "support/LoopbackHttpServer.h"
#include "support/WaitUntil.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives up after ten seconds and returns false, so a reply that never finishes fails the test
// instead of blocking it.
bool waitForFinished(QNetworkReply* reply)
{
    return waitUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(10));
}

} // namespace

// A peer that reads the request and closes before answering gets it once, on the first
// connection only; the reply ends as a failure with no HTTP status.
TEST(OneShotUploadBody, APeerThatClosesBeforeAnsweringSeesTheRequestOnce)
{
    LoopbackHttpServer server;
    server.setDefaultReply(LoopbackHttpReply::cut());
    QNetworkAccessManager network;
    QNetworkRequest request(server.url(QStringLiteral("/upload")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    // The test owns the reply. It is declared after the network manager and so is destroyed before
    // it.
    std::unique_ptr<QNetworkReply> reply(OneShotUploadBody::post(network, request, R"({"a":1})"));
    ASSERT_TRUE(waitForFinished(reply.get()));
    // Give a resend, if any were made, the time to arrive.
    waitUntil([&] { return server.requestCount() > 1; }, std::chrono::milliseconds(500));

    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    EXPECT_FALSE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
}

TEST(OneShotUploadBody, SendsTheWholeBodyAndReadsTheAnswer)
{
    LoopbackHttpServer server;
    server.setDefaultReply(LoopbackHttpReply::text(200, "ok"));
    QNetworkAccessManager network;
    // The memory starts uninitialised, so the loop below has to set each byte. The odd 17 bytes
    // keep the length from being a multiple of a usual buffer size.
    QByteArray body(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The product alone repeats every 256 bytes. Adding i / 4096 shifts the pattern by one per
    // 4096-byte block: block 0 starts with 0, block 1 with 1. Neighbouring blocks that changed
    // places would therefore be noticed.
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 4096);

    std::unique_ptr<QNetworkReply> reply(OneShotUploadBody::post(network, QNetworkRequest(server.url()), body));
    ASSERT_TRUE(waitForFinished(reply.get()));

    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].body, body);
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(reply->readAll(), "ok");
}

// A same-origin redirect that keeps the method (307) still carries the whole body.
TEST(OneShotUploadBody, ARedirectKeepingTheMethodResendsTheBody)
{
    LoopbackHttpServer server;
    // Queued answers are used in order: the redirect for the first request, the 200 for the one
    // that follows it.
    server.enqueue(LoopbackHttpReply::redirect(server.url(QStringLiteral("/moved")), 307));
    server.enqueue(LoopbackHttpReply::text(200, "ok"));
    QNetworkAccessManager network;
    QNetworkRequest request(server.url(QStringLiteral("/upload")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    std::unique_ptr<QNetworkReply> reply(OneShotUploadBody::post(network, request, "payload"));
    ASSERT_TRUE(waitForFinished(reply.get()));
    // Must hold before requests()[1] is read.
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].path(), "/moved");
    EXPECT_EQ(server.requests()[1].body, "payload");
    EXPECT_EQ(reply->readAll(), "ok");
}
