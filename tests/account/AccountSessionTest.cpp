#include "StoreLockHolder.h"
#include "support/TestBrowser.h"
#include "account/AccountCrypto.h"
#include "account/AccountError.h"
#include "account/AccountSession.h"
#include "account/LocalAccountStore.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedUrlOpener.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <coroutine>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An already finished task for the cloud refresh callback, which has to return something that can
// be awaited.
QCoro::Task<> finished()
{
    co_return;
}

// Shown while a sign-in waits for the user's approval; tests watch for it to know that this stage
// was reached.
const QString waitingText = QStringLiteral("请在浏览器中完成 Google 登录并授权客户端。");

QJsonObject profileJson(const QString& email = QStringLiteral("ada@example.com"))
{
    return {{QStringLiteral("id"), QStringLiteral("u-1")}, {QStringLiteral("email"), email}};
}

// A clock whose sleeps end only when the test says so, inside the call that says so.
class SleepEndingClock final : public Clock {
public:
    QDateTime now() const override { return m_base.now(); }
    double uptime() const override { return m_base.uptime(); }
    // Ignores the duration: the caller stays suspended until endSleeps(), and now() and uptime()
    // do not move because of it.
    QCoro::Task<> sleep(std::chrono::milliseconds) override { co_await Held {this}; }

    qsizetype sleeping() const { return m_sleeping.size(); }
    // The list is swapped out before anything is resumed, because a resumed coroutine may call
    // sleep() again at once. Looping over the member itself, that push_back could reallocate the
    // vector under the loop. A sleep begun during this call waits for the next one.
    void endSleeps()
    {
        for (std::coroutine_handle<> sleeper : std::exchange(m_sleeping, {}))
            sleeper.resume();
    }

private:
    // Awaiter that parks its coroutine in the clock's list. The handles do not own the coroutines,
    // so a frame must still exist when endSleeps() resumes it.
    struct Held {
        SleepEndingClock* clock;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> sleeper) { clock->m_sleeping.push_back(sleeper); }
        void await_resume() const noexcept {}
    };

    SimulatedClock m_base;
    std::vector<std::coroutine_handle<>> m_sleeping;
};

// Sessions are locals of the test bodies, so they are destroyed before the clock, opener and
// service they were built with.
class AccountSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // The browser visits a page as soon as the session opens it, which approves the sign-in.
        // Tests that set an empty callback leave the page unapproved or let their own server hand
        // out the token.
        opener.setOnOpen([this](const QUrl& url) { browser.visit(url); });
    }

    std::unique_ptr<AccountSession> makeSession(const QUrl& origin)
    {
        AccountSession::Options options;
        // Long enough that the periodic refresh stays out of tests that last a few seconds; the
        // timer has a test of its own with a short interval.
        options.refreshInterval = 60s;
        auto session = std::make_unique<AccountSession>(store, origin, clock, opener, options);
        // The token is read when the callback runs, so the list shows what was in place at that
        // moment; an empty entry would mean that the refresh came before the token. The raw
        // pointer avoids a session that owns itself through its callback.
        session->setCloudConfiguration({[this, s = session.get()] {
                                            tokensSeenByCloudRefresh.append(s->accessToken().value_or(QString()));
                                            return finished();
                                        },
                                        [this] { ++cloudClears; }});
        return session;
    }
    std::unique_ptr<AccountSession> makeSession() { return makeSession(service.origin()); }

    // Relies on login() setting busy() before it returns; otherwise this would succeed before the
    // sign-in had begun.
    static bool waitIdle(AccountSession& session)
    {
        return waitUntil([&] { return !session.busy(); }, 10s);
    }

    QString folder() const { return root.filePath(QStringLiteral("Account")); }

    TempDataRoot root;
    ServiceStandIn service {ServiceStandIn::Options {}};
    SimulatedClock clock;
    SimulatedUrlOpener opener;
    TestBrowser browser;
    // The initializer calls folder(), which reads `root`, so `root` must stay declared above.
    std::shared_ptr<LocalAccountStore> store = std::make_shared<LocalAccountStore>(folder());
    QStringList tokensSeenByCloudRefresh;
    int cloudClears = 0;
};

TEST_F(AccountSessionTest, DeviceSignInEndToEndAndRestoreAfterRestart)
{
    auto session = makeSession();
    QSignalSpy forward(session.get(), &AccountSession::mainWindowRequested);
    // True from construction, even with nothing stored; it ends with the first finished refresh or
    // sign-in.
    EXPECT_TRUE(session->restoring());
    EXPECT_FALSE(session->accessToken().has_value());

    session->login();
    EXPECT_TRUE(session->busy());
    // Has to come before waitIdle(): the text lasts only while the sign-in is pending and is empty
    // again once it succeeds.
    ASSERT_TRUE(waitUntil([&] { return session->feedback() == waitingText; }));
    ASSERT_TRUE(waitIdle(*session));

    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->profile()->email, QStringLiteral("newcomer@orvane.test"));
    EXPECT_TRUE(session->feedback().isEmpty()) << session->feedback().toStdString();
    EXPECT_FALSE(session->restoring());
    EXPECT_EQ(browser.approvals(), 1);
    // Sealed on disk, not in the clear.
    const QString token = session->accessToken().value();
    EXPECT_EQ(store->read(), token);
    EXPECT_FALSE(TempDataRoot::readFile(folder() + QStringLiteral("/session.enc")).contains(token.toUtf8()));
    // The cloud configuration was fetched with the new token, then the window came forward.
    EXPECT_EQ(tokensSeenByCloudRefresh, QStringList {token});
    ASSERT_EQ(forward.size(), 1);
    EXPECT_EQ(forward.at(0).at(0).toString(), QStringLiteral("accountLogin"));
    // Polls went out every 2 s of the session's clock.
    const int polls = service.requestCount(QStringLiteral("POST /api/auth/device/token"));
    EXPECT_GE(polls, 1);
    // Holds exactly because nothing else sleeps on this clock and a wait comes before each poll:
    // one poll gives 2000 ms, two give 4000 ms.
    EXPECT_EQ(clock.totalSlept(), std::chrono::milliseconds(2000 * polls));

    // A restart reads the sealed token and signs in without the browser.
    session.reset();
    auto restarted = makeSession();
    // The constructor already reads the token, but being signed in also takes the profile, which
    // arrives with the refresh that start() makes.
    EXPECT_EQ(restarted->accessToken(), token);
    EXPECT_FALSE(restarted->isSignedIn());
    restarted->start();
    ASSERT_TRUE(waitUntil([&] { return !restarted->restoring(); }));
    EXPECT_TRUE(restarted->isSignedIn());
    // Still the one page of the first sign-in.
    EXPECT_EQ(opener.openedUrls().size(), 1);
}

TEST_F(AccountSessionTest, ChallengeVerifierAndPollSchedule)
{
    LoopbackHttpServer server;
    // The handler decrements before comparing: polls one and two see 2 and 1 and get a null token,
    // poll three sees 0 and gets tok-9. Three polls at 2 s each make the 6 s checked below.
    int pollsBeforeToken = 3;
    server.setHandler([&](const LoopbackHttpRequest& request) {
        if (request.path() == "/api/auth/device")
            return LoopbackHttpReply::json(200, {{QStringLiteral("deviceCode"), QStringLiteral("dc-1")},
                                                 {QStringLiteral("loginURL"), server.baseUrl() + QStringLiteral("/login")},
                                                 {QStringLiteral("expiresIn"), 600}});
        if (request.path() == "/api/auth/device/token")
            return --pollsBeforeToken > 0 ? LoopbackHttpReply::json(200, {{QStringLiteral("accessToken"), QJsonValue()}})
                                          : LoopbackHttpReply::json(200, {{QStringLiteral("accessToken"), QStringLiteral("tok-9")}});
        return LoopbackHttpReply::json(200, profileJson());
    });
    // The scripted server grants the token by itself, so nobody has to visit the page.
    opener.setOnOpen({});
    auto session = makeSession(QUrl(server.baseUrl()));
    session->login();
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accessToken(), QStringLiteral("tok-9"));
    EXPECT_EQ(opener.openedUrls(), QList<QUrl> {QUrl(server.baseUrl() + QStringLiteral("/login"))});
    EXPECT_EQ(clock.totalSlept(), 6s);

    // One device request, three polls and one account request; the indexes below rely on this
    // order.
    ASSERT_EQ(server.requestCount(), 5);
    const QString challenge = server.requests()[0].json().value(QStringLiteral("challenge")).toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{64}\\z")).match(challenge).hasMatch());
    EXPECT_FALSE(server.requests()[0].hasHeader("Authorization"));
    for (int i = 1; i <= 3; ++i) {
        const QJsonObject poll = server.requests()[i].json();
        EXPECT_EQ(poll.value(QStringLiteral("deviceCode")).toString(), QStringLiteral("dc-1"));
        const QString verifier = poll.value(QStringLiteral("verifier")).toString();
        // Two upper-case UUIDs run together, 72 characters. The \A and \z anchors also refuse a
        // trailing newline, which $ would let through.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}){2}\\z"))
                        .match(verifier)
                        .hasMatch())
            << verifier.toStdString();
        // The first request sent only the hash; the polls reveal the value behind it, which ties
        // them to the client that began the sign-in. It must therefore stay the same through all
        // the polls.
        EXPECT_EQ(AccountCrypto::sha256Hex(verifier.toUtf8()), challenge);
        EXPECT_FALSE(server.requests()[i].hasHeader("Authorization"));
    }
    EXPECT_EQ(server.requests()[4].path(), "/api/account");
    EXPECT_EQ(server.requests()[4].header("Authorization"), "Bearer tok-9");
}

TEST_F(AccountSessionTest, SignInFailures)
{
    LoopbackHttpServer server;
    const QString base = server.baseUrl();
    opener.setOnOpen({});
    struct Case {
        const char* name;
        QString loginURL;
        qint64 expiresIn;
        LoopbackHttpReply poll;
        bool opens;
        QString feedback;
        int polls;
    };
    const QString invalid = AccountError::invalidResponseText();
    // The first three pages are refused before anything is opened or polled. With 0 s to sign in
    // the page opens but no poll follows. With 3 s, polls go out at 2 s and 4 s: the second is
    // past the deadline and still made, then the sign-in times out, hence 2. A reply without
    // accessToken counts as not yet approved, while one of the wrong type ends the sign-in.
    const Case cases[] = {
        {"the page is on another host", QStringLiteral("http://example.com/login"), 600, {}, false, invalid, 0},
        {"the page is not on the service's scheme", QStringLiteral("https://127.0.0.1/login"), 600, {}, false, invalid, 0},
        {"the page does not parse", QStringLiteral("http://127.0.0.1:99999999/x"), 600, {}, false, invalid, 0},
        {"no time to sign in", base + QStringLiteral("/login"), 0, {}, true, QStringLiteral("登录已超时，请重试。"), 0},
        {"the last poll after the deadline still counts", base + QStringLiteral("/login"), 3,
         LoopbackHttpReply::json(200, {}), true, QStringLiteral("登录已超时，请重试。"), 2},
        {"a poll answered with a failure", base + QStringLiteral("/login"), 600,
         LoopbackHttpReply::json(400, {{QStringLiteral("error"), QStringLiteral("验证失败")}}), true,
         QStringLiteral("服务返回：验证失败"), 1},
        {"a poll that does not decode", base + QStringLiteral("/login"), 600,
         LoopbackHttpReply::json(200, {{QStringLiteral("accessToken"), 5}}), true,
         QStringLiteral("The data couldn’t be read because it isn’t in the correct format."), 1},
        {"a token that could not be a header line", base + QStringLiteral("/login"), 600,
         LoopbackHttpReply::json(200, {{QStringLiteral("accessToken"), QStringLiteral("tok\nX-Injected: yes")}}), true,
         invalid, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int polls = 0;
        // Replaced in each round, since it refers to that round's `c` and `polls`.
        server.setHandler([&](const LoopbackHttpRequest& request) {
            if (request.path() == "/api/auth/device")
                return LoopbackHttpReply::json(200, {{QStringLiteral("deviceCode"), QStringLiteral("d")},
                                                     {QStringLiteral("loginURL"), c.loginURL},
                                                     {QStringLiteral("expiresIn"), c.expiresIn}});
            // Counts whatever is not the device request, so an account request after a wrongly
            // accepted token would show here too.
            ++polls;
            return c.poll;
        });
        // The opener's list grows through the whole loop, so a case is judged by the difference.
        const qsizetype opened = opener.openedUrls().size();
        auto session = makeSession(QUrl(base));
        session->login();
        ASSERT_TRUE(waitIdle(*session));
        EXPECT_EQ(opener.openedUrls().size() - opened, c.opens ? 1 : 0);
        EXPECT_EQ(session->feedback(), c.feedback);
        EXPECT_EQ(polls, c.polls);
        EXPECT_FALSE(session->accessToken().has_value());
        EXPECT_EQ(store->read(), std::nullopt);
    }

    // No browser took the page: the card says what to do and shows it, and the sign-in still
    // ends when the user approves it from a browser of their own.
    int polls = 0;
    server.setHandler([&](const LoopbackHttpRequest& request) {
        if (request.path() == "/api/auth/device")
            return LoopbackHttpReply::json(200, {{QStringLiteral("deviceCode"), QStringLiteral("d")},
                                                 {QStringLiteral("loginURL"), base + QStringLiteral("/login")},
                                                 {QStringLiteral("expiresIn"), 600}});
        // Only the token path counts here, because a sign-in that succeeds goes on to other
        // requests. They get the same reply, which is no profile, so the test looks at the stored
        // token and not at isSignedIn().
        polls += request.path() == "/api/auth/device/token" ? 1 : 0;
        return LoopbackHttpReply::json(200, {{QStringLiteral("accessToken"), QStringLiteral("approvedElsewhere")}});
    });
    opener.setRefuses(true);
    auto session = makeSession(QUrl(base));
    session->login();
    // The address and the text that points to it must be in place together, as both are read right
    // after this wait.
    ASSERT_TRUE(waitUntil([&] { return !session->loginPage().isEmpty(); }));
    EXPECT_EQ(session->loginPage(), base + QStringLiteral("/login"));
    EXPECT_EQ(session->feedback(),
              QStringLiteral("没有找到能打开登录页面的浏览器。请复制下面的地址，在浏览器中打开它来完成登录。"));
    ASSERT_TRUE(waitIdle(*session));
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(store->read(), QStringLiteral("approvedElsewhere"));
}

TEST_F(AccountSessionTest, LoginPageRule)
{
    const QUrl origin(QStringLiteral("https://orvane.kestrion.com"));
    struct Case {
        const char* page;
        bool accepted;
    };
    // Scheme and host must be those of the origin, but the port may differ, as 8443 shows. A host
    // that merely begins with the service's name is refused, and so are a relative path, an empty
    // text and a port above 65535.
    const Case cases[] = {
        {"https://orvane.kestrion.com/device?code=X", true},
        {"https://orvane.kestrion.com:8443/device", true},
        {"http://orvane.kestrion.com/device", false},
        {"https://evil.example/device", false},
        {"https://orvane.kestrion.com.evil.example/device", false},
        {"javascript:alert(1)", false},
        {"/device", false},
        {"", false},
        {"https://orvane.kestrion.com:99999/device", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountSession::isServicePage(origin, QString::fromLatin1(c.page)), c.accepted) << c.page;
}

TEST_F(AccountSessionTest, TokenThatCannotBeSavedFailsTheSignIn)
{
    auto session = makeSession();
    // Taken after the session is made, so its launch read is over and what fails is saving the new
    // token.
    LockHolder holder(folder());
    session->login();
    ASSERT_TRUE(waitIdle(*session));
    EXPECT_EQ(session->feedback(), QStringLiteral("无法保存本机登录状态，请检查磁盘空间和文件权限后重试。"));
    // A token that could not be stored is not kept in memory either, and the cloud refresh is not
    // run with it.
    EXPECT_FALSE(session->accessToken().has_value());
    EXPECT_TRUE(tokensSeenByCloudRefresh.isEmpty());
}

TEST_F(AccountSessionTest, CancellingClearsTheFeedback)
{
    // While waiting between polls.
    opener.setOnOpen({});
    auto session = makeSession();
    session->login();
    // Two polls prove that the sign-in is inside its polling loop when the cancel comes.
    ASSERT_TRUE(waitUntil([&] { return service.requestCount(QStringLiteral("POST /api/auth/device/token")) >= 2; }));
    session->cancelLogin();
    ASSERT_TRUE(waitIdle(*session));
    EXPECT_TRUE(session->feedback().isEmpty());
    const int polls = service.requestCount(QStringLiteral("POST /api/auth/device/token"));
    // Gives a poll that outlived the cancel real time to arrive before the count is compared.
    QTest::qWait(50);
    EXPECT_EQ(service.requestCount(QStringLiteral("POST /api/auth/device/token")), polls);

    // While a request hangs: the networking layer's cancellation error is not shown.
    LoopbackHttpServer silent;
    silent.setDefaultReply(LoopbackHttpReply::silence());
    auto hanging = makeSession(QUrl(silent.baseUrl()));
    hanging->login();
    // Without this the cancel could come before the request is on its way, and the hanging case
    // would not be tested.
    ASSERT_TRUE(silent.waitForRequests(1));
    hanging->cancelLogin();
    ASSERT_TRUE(waitIdle(*hanging));
    EXPECT_TRUE(hanging->feedback().isEmpty());

    // A new sign-in works after a cancelled one.
    opener.setOnOpen([this](const QUrl& url) { browser.visit(url); });
    // The same session as the one cancelled first, so leftovers of that sign-in would get in the
    // way here.
    session->login();
    ASSERT_TRUE(waitIdle(*session));
    EXPECT_TRUE(session->isSignedIn());
}

TEST_F(AccountSessionTest, ACancelRightAfterThePollWaitEndedLeavesTheNextSignInWorking)
{
    // The wait between polls ends and, before its resumption is delivered, the user cancels:
    // two wakes are queued for one wait. Repeated, so a stale second wake that touches a
    // finished wait shows as a crash.
    opener.setOnOpen({});
    SleepEndingClock held;
    AccountSession::Options options;
    options.refreshInterval = 60s;
    // Declared after the clock, so it is destroyed first.
    AccountSession session(store, service.origin(), held, opener, options);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        session.login();
        // Exactly one sleeper: the poll wait of this round and none left from the round before.
        ASSERT_TRUE(waitUntil([&] { return held.sleeping() == 1; }));
        // This and the cancel run back to back with no event loop turn between them; waiting here
        // would deliver the first wake and lose the case.
        held.endSleeps();
        session.cancelLogin();
        ASSERT_TRUE(waitIdle(session));
        EXPECT_TRUE(session.feedback().isEmpty()) << session.feedback().toStdString();
        // Lets a late wake be delivered within the round that caused it.
        QTest::qWait(5);
    }

    opener.setOnOpen([this](const QUrl& url) { browser.visit(url); });
    session.login();
    // The condition also does work: nothing else ends this clock's sleeps, so each check lets the
    // sign-in move on by one wait.
    ASSERT_TRUE(waitUntil(
        [&] {
            held.endSleeps();
            return !session.busy();
        },
        10s));
    EXPECT_TRUE(session.isSignedIn());
}

TEST_F(AccountSessionTest, RejectedTokenSignsOutButOfflineKeepsIt)
{
    auto session = makeSession();
    session->login();
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_TRUE(session->isSignedIn());
    // Created after the sign-in, so the one signal counted below is the change to signed out.
    QSignalSpy signedIn(session.get(), &AccountSession::signedInChanged);

    service.revokeAllTokens();
    // The service answers 401, which clears the token in memory and on disk, the profile and the
    // cloud configuration; the service's text stays as the reason.
    QCoro::waitFor(session->refresh());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(session->accessToken().has_value());
    EXPECT_FALSE(session->profile().has_value());
    EXPECT_EQ(store->read(), std::nullopt);
    EXPECT_EQ(cloudClears, 1);
    EXPECT_EQ(session->feedback(), QStringLiteral("服务返回：登录已失效，请重新登录。"));
    ASSERT_EQ(signedIn.size(), 1);
    EXPECT_FALSE(signedIn.at(0).at(0).toBool());

    // Offline: the token stays, and the first refresh that reaches the service signs in.
    LoopbackHttpServer server;
    server.setDefaultReply(LoopbackHttpReply::cut());
    // Saved before the session is made, because the constructor is what reads it.
    store->save(QStringLiteral("kept"));
    auto offline = makeSession(QUrl(server.baseUrl()));
    QCoro::waitFor(offline->refresh());
    EXPECT_EQ(offline->accessToken(), QStringLiteral("kept"));
    EXPECT_FALSE(offline->isSignedIn());
    // A refresh that fails still ends the restoring state, so the user is not left waiting at
    // launch.
    EXPECT_FALSE(offline->restoring());
    EXPECT_FALSE(offline->feedback().isEmpty());
    EXPECT_EQ(store->read(), QStringLiteral("kept"));
    // Still the one clear from the rejection above: a failed connection says nothing about the
    // token.
    EXPECT_EQ(cloudClears, 1);
    server.setDefaultReply(LoopbackHttpReply::json(200, profileJson()));
    QCoro::waitFor(offline->refresh());
    EXPECT_TRUE(offline->isSignedIn());
    EXPECT_TRUE(offline->feedback().isEmpty());

    // Signed in and then offline: token and profile stay, the failure shows.
    server.setDefaultReply(LoopbackHttpReply::cut());
    QCoro::waitFor(offline->refresh());
    EXPECT_TRUE(offline->isSignedIn());
    EXPECT_FALSE(offline->feedback().isEmpty());

    // Other statuses keep the token too.
    server.setDefaultReply(LoopbackHttpReply::json(500, {{QStringLiteral("error"), QStringLiteral("维护中")}}));
    QCoro::waitFor(offline->refresh());
    // Of the statuses tried here, 401 signs out and 500 only changes the text.
    EXPECT_TRUE(offline->isSignedIn());
    EXPECT_EQ(offline->feedback(), QStringLiteral("服务返回：维护中"));
}

TEST_F(AccountSessionTest, StaleRejectionNeverDeletesANewerToken)
{
    // The refresh with the old token is answered 401 only after a new sign-in has stored
    // another token.
    LoopbackHttpServer server;
    server.setHandler([&](const LoopbackHttpRequest& request) {
        if (request.path() == "/api/auth/device")
            return LoopbackHttpReply::json(200, {{QStringLiteral("deviceCode"), QStringLiteral("d")},
                                                 {QStringLiteral("loginURL"), server.baseUrl() + QStringLiteral("/x")},
                                                 {QStringLiteral("expiresIn"), 600}});
        if (request.path() == "/api/auth/device/token")
            return LoopbackHttpReply::json(200, {{QStringLiteral("accessToken"), QStringLiteral("new")}});
        if (request.header("Authorization") == "Bearer old") {
            LoopbackHttpReply rejected = LoopbackHttpReply::json(401, {{QStringLiteral("error"), QStringLiteral("旧的")}});
            // Leaves time for a whole sign-in before the rejection arrives; its poll waits run on
            // the simulated clock.
            rejected.delay = 600ms;
            return rejected;
        }
        return LoopbackHttpReply::json(200, profileJson());
    });
    opener.setOnOpen({});
    store->save(QStringLiteral("old"));
    auto session = makeSession(QUrl(server.baseUrl()));
    // A QCoro task starts running when it is called, so the request goes out now although the task
    // is awaited only at the end.
    QCoro::Task<> stale = session->refresh();
    // The old token must be on its way before login() replaces it.
    ASSERT_TRUE(server.waitForRequests(1));
    session->login();
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_EQ(session->accessToken(), QStringLiteral("new"));
    // Now the late 401 comes in. It belongs to "old"; applied to whatever token is current, it
    // would sign the user out and delete "new".
    QCoro::waitFor(std::move(stale));

    EXPECT_TRUE(session->isSignedIn());
    EXPECT_EQ(session->accessToken(), QStringLiteral("new"));
    EXPECT_EQ(store->read(), QStringLiteral("new"));
    EXPECT_EQ(cloudClears, 0);
    EXPECT_TRUE(session->feedback().isEmpty());
}

TEST_F(AccountSessionTest, SignOut)
{
    auto session = makeSession();
    session->login();
    ASSERT_TRUE(waitIdle(*session));
    // Kept because the session forgets it on logout, and the service is asked about it afterwards.
    const QString token = session->accessToken().value();

    // The local delete fails: nothing changes but the text.
    {
        // Limited to this block, so the second logout() finds the lock free.
        LockHolder holder(folder());
        QCoro::waitFor(session->logout());
        EXPECT_TRUE(session->isSignedIn());
        EXPECT_EQ(session->feedback(), QStringLiteral("无法清除本机登录状态，请检查文件权限后重试退出。"));
        EXPECT_EQ(cloudClears, 0);
    }

    QCoro::waitFor(session->logout());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(session->accessToken().has_value());
    EXPECT_TRUE(session->feedback().isEmpty());
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(cloudClears, 1);
    EXPECT_EQ(store->read(), std::nullopt);
    // One request after two logout() calls: the attempt whose local delete failed did not reach
    // the service, so the session there stayed usable for the retry.
    EXPECT_EQ(service.requestCount(QStringLiteral("POST /api/auth/logout")), 1);
    // The service ended that session.
    ServiceStandIn::Request check {"GET", "/api/account", {}, {{"authorization", "Bearer " + token.toUtf8()}}, {}};
    EXPECT_EQ(service.handle(check).status, 401);

    // The service cannot be reached: signed out here, with the text that says so.
    session->login();
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_TRUE(session->isSignedIn());
    service.revokeAllTokens();
    LoopbackHttpServer unreachable;
    unreachable.setDefaultReply(LoopbackHttpReply::cut());
    // Reads from the shared store the token that the sign-in above just saved, but talks to a
    // server that drops its connections.
    auto elsewhere = makeSession(QUrl(unreachable.baseUrl()));
    QCoro::waitFor(elsewhere->logout());
    EXPECT_FALSE(elsewhere->accessToken().has_value());
    EXPECT_EQ(elsewhere->feedback(), QStringLiteral("已退出本机；服务端会话注销失败，请联网后重新登录并退出。"));
    // The local sign-out stands even though the service could not be told; only the text differs.
    EXPECT_EQ(store->read(), std::nullopt);
}

TEST_F(AccountSessionTest, BusyKeepsSignInAndSignOutApart)
{
    opener.setOnOpen({});
    auto session = makeSession();
    session->login();
    ASSERT_TRUE(waitUntil([&] { return session->feedback() == waitingText; }));
    // Both calls are made while the first sign-in is pending and must do nothing: the counts below
    // stay at one device request and no logout request.
    session->login();
    QCoro::waitFor(session->logout());
    EXPECT_TRUE(session->busy());
    EXPECT_EQ(service.requestCount(QStringLiteral("POST /api/auth/device")), 1);
    EXPECT_EQ(service.requestCount(QStringLiteral("POST /api/auth/logout")), 0);
    // Ends the pending sign-in, so nothing is still running when the fixture goes away.
    session->cancelLogin();
    ASSERT_TRUE(waitIdle(*session));
}

TEST_F(AccountSessionTest, SignOutDuringRefreshDropsItsResult)
{
    LoopbackHttpServer server;
    LoopbackHttpReply slow = LoopbackHttpReply::json(200, profileJson());
    slow.delay = 300ms;
    // The queued slow profile is for the refresh, and the default reply then answers the logout.
    // This works only if the refresh asks first, which waitForRequests() makes sure of.
    server.enqueue(slow);
    server.setDefaultReply(LoopbackHttpReply::json(200, {}));
    store->save(QStringLiteral("t"));
    auto session = makeSession(QUrl(server.baseUrl()));
    QCoro::Task<> refreshing = session->refresh();
    ASSERT_TRUE(server.waitForRequests(1));
    QCoro::waitFor(session->logout());
    QCoro::waitFor(std::move(refreshing));
    // The late reply is a valid 200 with a profile; applied after the logout, it would bring back
    // a user who has signed out.
    EXPECT_FALSE(session->profile().has_value());
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(session->restoring());
    EXPECT_TRUE(session->feedback().isEmpty());
}

TEST_F(AccountSessionTest, StartRefreshesOnceAndThenOnItsTimer)
{
    // A token the service never issued, so the first refresh is answered 401.
    store->save(QStringLiteral("nope"));
    AccountSession::Options options;
    options.refreshInterval = 100ms;
    AccountSession session(store, service.origin(), clock, opener, options);
    session.start();
    // Called twice on purpose: the second call must add neither a refresh nor a timer.
    session.start();
    ASSERT_TRUE(waitUntil([&] { return !session.restoring(); }));
    EXPECT_EQ(service.requestCount(QStringLiteral("GET /api/account")), 1);
    // 401: signed out; later ticks end at once without a request.
    EXPECT_FALSE(session.accessToken().has_value());
    // Time for three ticks of 100 ms.
    QTest::qWait(350);
    EXPECT_EQ(service.requestCount(QStringLiteral("GET /api/account")), 1);

    // With a token, each tick asks once (one timer, not two).
    session.login();
    ASSERT_TRUE(waitIdle(session));
    const int before = service.requestCount(QStringLiteral("GET /api/account"));
    QTest::qWait(550);
    const int ticks = service.requestCount(QStringLiteral("GET /api/account")) - before;
    // 550 ms hold five ticks; the range leaves room for a slow machine, while two timers would
    // give about ten requests.
    EXPECT_GE(ticks, 3);
    EXPECT_LE(ticks, 6);
}

TEST_F(AccountSessionTest, LaunchWaitsBrieflyForALockHeldElsewhere)
{
    store->save(QStringLiteral("stored"));

    // Released after 80 ms: the token is restored.
    auto holder = std::make_unique<LockHolder>(folder());
    // Needs a thread of its own, because makeSession() blocks this one in the constructor while it
    // waits for the lock.
    std::thread releaser([&] {
        std::this_thread::sleep_for(80ms);
        holder->release();
    });
    auto session = makeSession();
    releaser.join();
    EXPECT_EQ(session->accessToken(), QStringLiteral("stored"));
    EXPECT_TRUE(session->feedback().isEmpty());

    // Held throughout: the session gives up after a short while, not only once the lock
    // is let go at a generous deadline.
    LockHolder stuck(folder(), 30s);
    // Without the lock in place the session would simply read the token, and the timing below
    // would mean nothing.
    ASSERT_TRUE(stuck.held());
    QElapsedTimer elapsed;
    elapsed.start();
    auto blocked = makeSession();
    // The lower bound shows that the session really waited, well beyond the 80 ms of the case
    // above.
    EXPECT_GE(elapsed.elapsed(), 240);
    EXPECT_FALSE(blocked->accessToken().has_value());
    EXPECT_EQ(blocked->feedback(), QStringLiteral("无法恢复本机登录状态，请重新登录。"));
}

// Someone who never signed in has nothing to restore, whatever state the folder is in.
TEST_F(AccountSessionTest, NothingStoredGivesNoRestoreMessage)
{
    // A plain file where a parent folder is expected, so the Account folder below it cannot be
    // created.
    QFile plain(root.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case {
        const char* name;
        QString folder;
        bool lockedElsewhere;
    };
    const Case cases[] = {
        {"the folder cannot be made", plain.fileName() + QStringLiteral("/Account"), false},
        {"an empty folder locked elsewhere", folder(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // makeSession() uses the fixture's member, so replacing it points the next session at this
        // case's folder.
        store = std::make_shared<LocalAccountStore>(c.folder);
        // Lives for one round, and takes the lock only for the case that asks for it.
        std::optional<LockHolder> holder;
        if (c.lockedElsewhere)
            holder.emplace(c.folder);
        auto session = makeSession();
        // The lock is held in the second case just as in the launch test, but there a token was
        // stored; the message depends on having something to restore.
        EXPECT_TRUE(session->feedback().isEmpty()) << session->feedback().toStdString();
        EXPECT_FALSE(session->accessToken().has_value());
    }
}

TEST_F(AccountSessionTest, WithoutTokenRestoringEndsWithoutRequest)
{
    auto session = makeSession();
    // Without a token refresh() has nothing to ask the service, yet it must still end the
    // restoring state.
    QCoro::waitFor(session->refresh());
    EXPECT_FALSE(session->restoring());
    EXPECT_TRUE(service.requestLog().isEmpty());
}

} // namespace
