/*
 * Runs AccountServiceExchange against a loopback HTTP server and checks both ends of a call: the
 * request the server recorded and what the caller got back. call() passes the exchange's coroutine
 * through capture(), which turns a thrown AccountError or AccountTransportError into a field of an
 * Outcome, and QCoro::waitFor runs an event loop until that is done. A test sets or queues the
 * server's reply first, then calls, then compares the Outcome and the request log. The origin
 * rules need no traffic.
 */
#include "account/AccountError.h"
#include "account/AccountServiceExchange.h"
#include "support/LoopbackHttpServer.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

using Body = AccountServiceExchange::Body;

// One finished request. capture() fills one field: the body is assigned only if the await returns,
// and a throw runs a single catch block. A success without content still sets `body`, to an empty
// QByteArray, which is not the same as nullopt.
struct Outcome {
    std::optional<QByteArray> body;
    std::optional<AccountError> error;
    std::optional<AccountTransportError> transport;
};

// QCoro::waitFor never returns from a task that throws, so the failure is caught here.
QCoro::Task<Outcome> capture(QCoro::Task<QByteArray> request)
{
    Outcome outcome;
    try {
        outcome.body = co_await std::move(request);
    } catch (const AccountError& error) {
        outcome.error = error;
    } catch (const AccountTransportError& error) {
        outcome.transport = error;
    }
    co_return outcome;
}

// Without `body` the request is expected to be a GET; with one, even an empty object, a POST.
// Without `token` no Authorization header goes out.
Outcome call(AccountServiceExchange& exchange, const QString& path, std::optional<QString> token = std::nullopt,
             std::optional<Body> body = std::nullopt)
{
    return QCoro::waitFor(capture(exchange.request(path, token, body)));
}

TEST(AccountServiceExchange, RequestShape)
{
    LoopbackHttpServer server;
    server.setDefaultReply(LoopbackHttpReply::json(200, {}));
    AccountServiceExchange exchange(QUrl(server.baseUrl()));

    // Body {} is a present but empty object, so this is a POST of the two bytes "{}", unlike the
    // third call, which passes no body.
    call(exchange, QStringLiteral("api/auth/logout"), QStringLiteral("tok"), Body {});
    call(exchange, QStringLiteral("api/auth/device"), std::nullopt, Body {{QStringLiteral("challenge"), QStringLiteral("c")}});
    call(exchange, QStringLiteral("api/account"), QStringLiteral("tok"));
    // Fatal on purpose: the indexing up to requests()[2] below needs three entries.
    ASSERT_EQ(server.requestCount(), 3);

    const LoopbackHttpRequest& logout = server.requests()[0];
    EXPECT_EQ(logout.method, "POST");
    EXPECT_EQ(logout.path(), "/api/auth/logout");
    EXPECT_EQ(logout.body, "{}");
    EXPECT_EQ(logout.header("Content-Type"), "application/json");
    EXPECT_EQ(logout.header("Authorization"), "Bearer tok");

    const LoopbackHttpRequest& device = server.requests()[1];
    EXPECT_EQ(device.json(), (QJsonObject {{QStringLiteral("challenge"), QStringLiteral("c")}}));
    EXPECT_FALSE(device.hasHeader("Authorization"));
    EXPECT_FALSE(device.hasHeader("Cookie"));

    const LoopbackHttpRequest& account = server.requests()[2];
    EXPECT_EQ(account.method, "GET");
    EXPECT_TRUE(account.body.isEmpty());
    EXPECT_FALSE(account.hasHeader("Content-Type"));
}

TEST(AccountServiceExchange, RepliesAndTheirFailures)
{
    LoopbackHttpServer server;
    AccountServiceExchange exchange(QUrl(server.baseUrl()));
    // 999,998 letters and two quotes make 1,000,000 bytes, the largest accepted body; one byte
    // more turns the same 200 into invalidResponse.
    const QByteArray limitBody = "\"" + QByteArray(999'998, 'a') + "\"";
    ASSERT_EQ(limitBody.size(), 1'000'000);
    const QString unavailable = AccountError::unavailableText();

    struct Case {
        const char* name;
        LoopbackHttpReply reply;
        std::optional<QByteArray> body;
        int status; // 0: invalidResponse, -1: success
        // Compared only for a positive status. An empty text is a real expectation there: the 400
        // whose error is "" must give an empty description, not the unavailable text.
        QString message;
    };
    // The size limit comes before the status: a 500 with 1,000,001 blanks is invalidResponse, not
    // an http error. Below the limit a textual "error" is shown behind a prefix, while HTML or the
    // number 7 falls back to the unavailable text.
    const Case cases[] = {
        {"2xx of exactly 1,000,000 bytes", LoopbackHttpReply::text(200, limitBody), limitBody, -1, {}},
        {"2xx of 1,000,001 bytes", LoopbackHttpReply::text(200, limitBody + "a"), std::nullopt, 0, {}},
        {"oversized failure", LoopbackHttpReply::text(500, QByteArray(1'000'001, ' ')), std::nullopt, 0, {}},
        {"204 without body", LoopbackHttpReply::text(204, {}), QByteArray(), -1, {}},
        {"401 with the service's text", LoopbackHttpReply::json(401, {{QStringLiteral("error"), QStringLiteral("过期了")}}),
         std::nullopt, 401, QStringLiteral("服务返回：过期了")},
        {"400 with an empty text", LoopbackHttpReply::json(400, {{QStringLiteral("error"), QString()}}), std::nullopt, 400,
         QString()},
        {"500 with an HTML body", LoopbackHttpReply::text(500, "<html>oops</html>", "text/html"), std::nullopt, 500,
         unavailable},
        {"error that is not a text", LoopbackHttpReply::json(503, {{QStringLiteral("error"), 7}}), std::nullopt, 503,
         unavailable},
        {"302 is not followed",
         LoopbackHttpReply::redirect(server.url(QStringLiteral("/elsewhere")))
             .withHeader("Content-Type", "application/json"),
         std::nullopt, 302, unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = server.requestCount();
        server.enqueue(c.reply);
        const Outcome outcome = call(exchange, QStringLiteral("api/account"), QStringLiteral("t"));
        // One call, one request: a retry or a followed 302 would raise the count by 2.
        EXPECT_EQ(server.requestCount(), before + 1);
        if (c.status == -1) {
            ASSERT_TRUE(outcome.body.has_value());
            EXPECT_EQ(*outcome.body, *c.body);
        } else {
            ASSERT_TRUE(outcome.error.has_value());
            EXPECT_EQ(outcome.error->kind(), c.status == 0 ? AccountError::Kind::invalidResponse : AccountError::Kind::http);
            if (c.status > 0) {
                EXPECT_EQ(outcome.error->status(), c.status);
                EXPECT_EQ(outcome.error->description(), c.message);
            } else {
                EXPECT_EQ(outcome.error->description(), AccountError::invalidResponseText());
            }
        }
    }

    // A redirect carrying its own error text shows that text, and its target is never asked.
    server.enqueue(LoopbackHttpReply::redirect(server.url(QStringLiteral("/elsewhere")))
                       .withHeader("Content-Type", "application/json"));
    LoopbackHttpReply moved = LoopbackHttpReply::json(301, {{QStringLiteral("error"), QStringLiteral("搬家了")}});
    // Location is set by hand because this reply must carry both a JSON error text and a redirect
    // target.
    moved.withHeader("Location", server.url(QStringLiteral("/elsewhere")).toEncoded());
    server.enqueue(moved);
    // Uses up the plain redirect queued first, so that the next call meets the 301 with its own
    // text.
    call(exchange, QStringLiteral("api/account"), QStringLiteral("t"));
    const Outcome redirected = call(exchange, QStringLiteral("api/account"), QStringLiteral("t"));
    ASSERT_TRUE(redirected.error.has_value());
    EXPECT_EQ(redirected.error->status(), 301);
    EXPECT_EQ(redirected.error->description(), QStringLiteral("服务返回：搬家了"));
    // The log covers the whole test, so a redirect followed in any earlier case would show here as
    // /elsewhere.
    for (const LoopbackHttpRequest& request : server.requests())
        EXPECT_EQ(request.path(), "/api/account");
}

TEST(AccountServiceExchange, TransportFailures)
{
    // Dropping the path leaves a bare origin, to which the exchange adds its own path.
    AccountServiceExchange refused(LoopbackHttpServer::refusingUrl().adjusted(QUrl::RemovePath));
    const Outcome offline = call(refused, QStringLiteral("api/account"));
    ASSERT_TRUE(offline.transport.has_value());
    EXPECT_EQ(offline.transport->code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_FALSE(offline.transport->description().isEmpty());

    // A silent peer ends at the deadline (shortened here), never hangs.
    LoopbackHttpServer server;
    server.setDefaultReply(LoopbackHttpReply::silence());
    AccountTransportLimits limits;
    // The test does not tell which of the two limits ended the call; it asks only for a
    // TimeoutError.
    limits.idleTimeout = std::chrono::milliseconds(150);
    limits.exchangeTimeout = std::chrono::milliseconds(300);
    AccountServiceExchange silent(QUrl(server.baseUrl()), limits);
    const Outcome stalled = call(silent, QStringLiteral("api/account"));
    ASSERT_TRUE(stalled.transport.has_value());
    EXPECT_EQ(stalled.transport->code(), QNetworkReply::TimeoutError);
}

TEST(AccountServiceExchange, OriginRules)
{
    struct Case {
        const char* origin;
        bool accepted;
    };
    const Case cases[] = {
        {"https://orvane.kestrion.com", true},  {"https://10.0.0.5:8443", true},  {"http://127.0.0.1:8080", true},
        {"http://localhost:9", true},           {"http://[::1]:9", true},         {"http://orvane.kestrion.com", false},
        {"http://10.0.0.5", false},             {"ftp://127.0.0.1", false},       {"not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountServiceExchange::isAcceptableOrigin(QUrl(QString::fromLatin1(c.origin))), c.accepted) << c.origin;

    // The base has a path of its own, which must survive the join, with one slash between the
    // parts.
    AccountServiceExchange exchange(QUrl(QStringLiteral("https://example.test/base/")));
    EXPECT_EQ(exchange.urlFor(QStringLiteral("api/auth/device")).toString(),
              QStringLiteral("https://example.test/base/api/auth/device"));
}

} // namespace

// A service that reads a POST and closes without answering sees it once; the closed
// connection is the call's failure.
TEST(AccountServiceExchange, APeerThatClosesBeforeAnsweringGetsEachPostOnce)
{
    LoopbackHttpServer server;
    server.setDefaultReply(LoopbackHttpReply::cut());
    AccountServiceExchange exchange(QUrl(server.baseUrl()));
    const Outcome started =
        call(exchange, QStringLiteral("api/auth/device"), std::nullopt, Body {{QStringLiteral("challenge"), QStringLiteral("c")}});
    EXPECT_TRUE(started.transport.has_value());
    // A resend below the caller would make this 2, and the service would have seen the sign-in
    // started twice.
    EXPECT_EQ(server.requestCount(), 1);
}

// A token that could not be a header line is refused as an invalid one, before anything
// is sent.
TEST(AccountServiceExchange, TokensWithControlOrNonAsciiCharactersSendNothing)
{
    LoopbackHttpServer server;
    // The server would accept the call, so a token that slipped through would fail the error check
    // as well as the count.
    server.setDefaultReply(LoopbackHttpReply::json(200, {}));
    AccountServiceExchange exchange(QUrl(server.baseUrl()));
    // The NUL case needs the explicit length 3, or the string would end after "a". The last entry
    // is an empty token, which is refused, unlike nullopt, which means no token at all.
    const QString tokens[] = {
        QStringLiteral("tok\nX-Injected: yes"), QStringLiteral("a\r\nb"), QString::fromUtf8("a\0b", 3),
        QStringLiteral("a\tb"), QStringLiteral("tök"), QString(),
    };
    for (const QString& token : tokens) {
        SCOPED_TRACE(token.toStdString());
        for (const auto& body : {std::optional<Body>(), std::optional<Body>(Body {})}) {
            const Outcome outcome = call(exchange, QStringLiteral("api/auth/logout"), token, body);
            ASSERT_TRUE(outcome.error.has_value());
            EXPECT_EQ(outcome.error->kind(), AccountError::Kind::http);
            // The refusal looks like the service's own 401, so a caller handles both in one way.
            EXPECT_EQ(outcome.error->status(), 401);
        }
    }
    // Checked once after 6 tokens with 2 bodies, so 12 calls in all.
    EXPECT_EQ(server.requestCount(), 0);
}
