/*
 * Drives the updater against a loopback HTTP server and a simulated engine, checking the requests
 * sent and what the updater makes of each reply. A test first sets the fixture's state (token,
 * installation, build, stored settings) and queues a reply, then runCheck() starts the updater if
 * there is none and waits for the check to end. A granted feed URL shows up in the engine's
 * feedsRead, while a refused one leaves a failure line with a code in the debug log. Event reports
 * take a separate path, through sendEvent() or the updater's start.
 */
#include "updates/UpdateServiceExchange.h"
#include "configuration/L10n.h"
#include "support/LoopbackHttpServer.h"
#include "support/SharedDebugLog.h"
#include "support/WaitUntil.h"
#include "UpdaterFixture.h"

#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

class UpdateExchange : public ::testing::Test, public UpdaterFixture {
protected:
    // Assigned in the body because the server is a member and so is constructed after the
    // UpdaterFixture base.
    UpdateExchange() { origin = QUrl(server.baseUrl()); }

    QString feed(const QString& tail = QStringLiteral("/api/updates/feed")) const
    {
        // The tail is filled in last, so an escape inside it, such as the %20 in "a%20b", is not
        // taken for a place marker by a later arg().
        return QStringLiteral("https://127.0.0.1:%1%2").arg(server.port()).arg(tail);
    }
    // Runs one check to its end: the engine read a feed or the check failed.
    void runCheck()
    {
        // A second call in the same test reuses the updater, so a test that wants a new one must
        // reset it first.
        AppUpdater& updater = this->updater ? *this->updater : startedUpdater();
        updater.check();
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(waitUntil([&] { return !updater.checking(); }));
    }
    void expectFailure(int code)
    {
        EXPECT_FALSE(updater->checking());
        EXPECT_EQ(updater->status(), L10n::text(QStringLiteral("检查更新失败，请稍后重试")));
        // Comparing with a one-element list also demands that the failure was logged exactly once,
        // so this helper suits tests with a single failed check.
        EXPECT_EQ(log.linesWith(QStringLiteral("appUpdate eligibility failed")),
                  QStringList {QStringLiteral("appUpdate eligibility failed code=%1").arg(code)});
        EXPECT_TRUE(engine->feedsRead.isEmpty());
    }

    LoopbackHttpServer server;
    SharedDebugLog log;
};

TEST_F(UpdateExchange, SignedOutRequestCarriesTheInstallationAndTheQueryInOrder)
{
    // Expected as os=6.5.0 below: the "-rc1" suffix is dropped and the absent third number becomes
    // 0.
    kernel = QStringLiteral("6.5-rc1");
    server.enqueue(LoopbackHttpReply::json(200, {{"feedURL", feed()}}));
    runCheck();

    ASSERT_EQ(server.requestCount(), 1);
    const LoopbackHttpRequest& request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path(), "/api/updates/eligibility");
    // Compared as raw text, so the order of the parameters counts as well as their values.
    EXPECT_EQ(request.query(), "channel=stable&build=120&os=6.5.0");
    EXPECT_EQ(request.header("X-Vocari-Installation"), "7B0E4C1A-0000-4000-8000-000000000001");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(engine->feedsRead, QStringList {feed()});
}

TEST_F(UpdateExchange, SignedInRequestCarriesTheTokenAndTheChosenChannel)
{
    token = QStringLiteral("tok-1");
    defaults().setValue(AppUpdater::channelKey, QStringLiteral("beta"));
    server.enqueue(LoopbackHttpReply::json(200, {{"feedURL", feed()}}));
    runCheck();

    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok-1");
    // Parsed rather than compared as text, so this test depends on the channel alone and not on
    // the parameter order.
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(server.requests()[0].query())).queryItemValue(QStringLiteral("channel")),
              QStringLiteral("beta"));
    EXPECT_TRUE(log.linesWith(QStringLiteral("tok-1")).isEmpty());
}

TEST_F(UpdateExchange, FeedURLMustBeHttpsOnTheOriginsHostAndTheFeedPath)
{
    struct Case {
        QString feedURL;
        bool passes;
    };
    // Entries 1 and 5 are used again by index below, so new cases belong at the end. A query and a
    // fragment are allowed, but a trailing slash is not. The upper-case HTTPS entry must fail
    // although QUrl lower-cases schemes, so the rule looks at the text as received.
    const QList<Case> cases {
        {feed(), true},
        {feed(QStringLiteral("/api/updates/feed?ticket=a%20b&x=1#top")), true},
        {QStringLiteral("http://127.0.0.1:%1/api/updates/feed").arg(server.port()), false},
        {QStringLiteral("HTTPS://127.0.0.1:%1/api/updates/feed").arg(server.port()), false},
        {QStringLiteral("https://127.0.0.2:%1/api/updates/feed").arg(server.port()), false},
        {feed(QStringLiteral("/api/updates/feed/")), false},
        {feed(QStringLiteral("/api/updates/feeds")), false},
        {QStringLiteral("not a url at all"), false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.feedURL.toStdString());
        EXPECT_EQ(UpdateServiceExchange::feedURLPasses(item.feedURL, origin), item.passes);
    }

    // Through the updater: a passing URL goes to the engine exactly as received.
    server.enqueue(LoopbackHttpReply::json(200, {{"feedURL", cases[1].feedURL}}));
    runCheck();
    EXPECT_EQ(engine->feedsRead, QStringList {cases[1].feedURL});

    server.enqueue(LoopbackHttpReply::json(200, {{"feedURL", cases[5].feedURL}}));
    runCheck();
    // Still the one feed from the first check: the refused URL did not reach the engine.
    EXPECT_EQ(engine->feedsRead.size(), 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("appUpdate eligibility failed")),
              QStringList {QStringLiteral("appUpdate eligibility failed code=-1000")});
}

TEST_F(UpdateExchange, AnswersOtherThanAGrantedFeedFailTheCheck)
{
    struct Case {
        const char* name;
        LoopbackHttpReply reply;
        int code;
    };
    // The 500 reply carries a valid feed URL, so the status has to be judged before the body. A
    // missing feedURL and one of the wrong type have different codes: valueNotFound for the first,
    // dataCorrupted for the number 7.
    const QList<Case> cases {
        {"no content", LoopbackHttpReply::text(204, {}), UpdateServiceExchange::badServerResponse},
        {"redirect", LoopbackHttpReply::redirect(server.url(QStringLiteral("/elsewhere"))),
         UpdateServiceExchange::badServerResponse},
        {"server error", LoopbackHttpReply::json(500, {{"feedURL", feed()}}), UpdateServiceExchange::badServerResponse},
        {"no feedURL", LoopbackHttpReply::json(200, {{"feed", feed()}}), UpdateServiceExchange::valueNotFound},
        {"feedURL not text", LoopbackHttpReply::json(200, {{"feedURL", 7}}), UpdateServiceExchange::dataCorrupted},
        {"not JSON", LoopbackHttpReply::text(200, "feedURL=x"), UpdateServiceExchange::dataCorrupted},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SharedDebugLog caseLog;
        engine = std::make_shared<SimulatedUpdateEngine>();
        // Without the reset, runCheck() would carry on with the previous case's updater instead of
        // starting one after the engine was replaced.
        updater.reset();
        server.enqueue(item.reply);
        // The server outlives the cases, so requests are counted relative to this point.
        const qsizetype before = server.requestCount();
        runCheck();
        // Exactly one more request also shows that the redirect was not followed back to this
        // server.
        EXPECT_EQ(server.requestCount(), before + 1);
        EXPECT_FALSE(updater->checking());
        EXPECT_EQ(updater->status(), L10n::text(QStringLiteral("检查更新失败，请稍后重试")));
        EXPECT_EQ(caseLog.linesWith(QStringLiteral("appUpdate eligibility failed")),
                  QStringList {QStringLiteral("appUpdate eligibility failed code=%1").arg(item.code)});
        EXPECT_TRUE(engine->feedsRead.isEmpty());
    }
}

TEST_F(UpdateExchange, ExtraMembersOfAGrantAreIgnored)
{
    server.enqueue(LoopbackHttpReply::json(200, {{"feedURL", feed()}, {"channel", "beta"}, {"note", QJsonObject {}}}));
    runCheck();
    EXPECT_EQ(engine->feedsRead, QStringList {feed()});
}

TEST_F(UpdateExchange, AnUnreadableInstallationSendsNothing)
{
    installationFails = true;
    runCheck();
    // No reply was queued, since the check has to fail before it reaches the network.
    EXPECT_EQ(server.requestCount(), 0);
    expectFailure(13);
}

// Header values go out as raw text: a line break in either would start a header of its own.
TEST_F(UpdateExchange, ALineBreakInTheTokenOrTheInstallationNeverBecomesAHeaderLine)
{
    struct Case {
        const char* name;
        std::optional<QString> token;
        QString installation;
        // The check goes out (without the unusable token) or fails before sending.
        bool sent;
    };
    // The good value is kept aside because the loop overwrites installationID, and the sent cases
    // compare their header with it.
    const QString id = installationID;
    // The two headers are treated differently: a bad token is left out and the check continues as
    // if signed out, while a bad installation stops the check, even when the flaw is just a space.
    const QList<Case> cases {
        {"token with CR LF", QStringLiteral("tok\r\nX-Injected: 1"), id, true},
        {"token with LF", QStringLiteral("tok\nX-Injected: 1"), id, true},
        {"token with NUL", QStringLiteral("tok").append(QChar(0)).append(QStringLiteral("X-Injected: 1")), id, true},
        {"installation with CR LF", QStringLiteral("tok-1"), id + QStringLiteral("\r\nX-Injected: 1"), false},
        {"installation with a space", QStringLiteral("tok-1"), id + QStringLiteral(" X-Injected: 1"), false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SharedDebugLog caseLog;
        engine = std::make_shared<SimulatedUpdateEngine>();
        updater.reset();
        token = item.token;
        installationID = item.installation;
        // Queued only where a request is due, so that no unused reply is left over for a later
        // case.
        if (item.sent)
            server.enqueue(LoopbackHttpReply::json(200, {{"feedURL", feed()}}));
        const qsizetype before = server.requestCount();
        runCheck();
        if (!item.sent) {
            EXPECT_EQ(server.requestCount(), before);
            EXPECT_EQ(caseLog.linesWith(QStringLiteral("appUpdate eligibility failed")),
                      QStringList {QStringLiteral("appUpdate eligibility failed code=%1")
                                       .arg(UpdateServiceExchange::unusableHeaderValue)});
            continue;
        }
        ASSERT_EQ(server.requestCount(), before + 1);
        const LoopbackHttpRequest& request = server.requests().last();
        EXPECT_FALSE(request.hasHeader("X-Injected"));
        // The token is dropped whole, not cut down to the "tok" before the break.
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_EQ(request.header("X-Vocari-Installation"), id.toUtf8());
    }
}

TEST_F(UpdateExchange, EventsCarryExactlyTicketBuildAndEventWithoutCredentials)
{
    token = QStringLiteral("tok-1");
    AppUpdater& updater = startedUpdater();
    // No ticket is set yet, so this event must not be sent; the single request expected below is
    // the "installing" one.
    updater.sendEvent(QStringLiteral("downloaded"));
    updater.setDownloadTicket(QStringLiteral("T-9"));
    updater.sendEvent(QStringLiteral("installing"));
    ASSERT_TRUE(server.waitForRequests(1));
    // waitForRequests() can return as soon as the first request is in; the pause gives an unwanted
    // second one time to arrive before the count.
    QTest::qWait(100);
    ASSERT_EQ(server.requestCount(), 1);

    const LoopbackHttpRequest& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/api/updates/events");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_FALSE(request.hasHeader("X-Vocari-Installation"));
    // The whole object is compared, so an additional member would fail the test, as would a build
    // sent as a number instead of text.
    EXPECT_EQ(request.json(), (QJsonObject {{"ticket", "T-9"}, {"build", "120"}, {"event", "installing"}}));
}

TEST_F(UpdateExchange, TheInstalledReportCarriesTheBuildRunningAfterTheUpdate)
{
    // These settings must be stored before startedUpdater(), as the report is triggered by the
    // start itself, without any check. Here the expected build 121 equals the running one, so
    // "installed" goes out with the stored ticket T-3.
    defaults().setValue(AppUpdater::pendingKey, true);
    defaults().setValue(AppUpdater::expectedBuildKey, QStringLiteral("121"));
    defaults().setValue(AppUpdater::resultTicketKey, QStringLiteral("T-3"));
    build = QStringLiteral("121");
    startedUpdater();
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests()[0].json(), (QJsonObject {{"ticket", "T-3"}, {"build", "121"}, {"event", "installed"}}));
}

} // namespace
