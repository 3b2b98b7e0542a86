/*
 * Runs the cloud configuration service against a loopback HTTP server and checks what a refresh
 * does to the snapshot store, the status text and the busy flag. A test queues a reply, waits for
 * the refresh to finish and then compares the stored revision and the status. Many begin with
 * install(), which brings the store to a known revision and costs one request, so later request
 * counts include it. The fixture's token can change at any point, even while a request is under
 * way.
 */
#include "ConfigurationFixture.h"

#include "configuration/ZenuCloudConfigurationService.h"
#include "platform/simulated/SimulatedClock.h"
#include "support/LoopbackHttpServer.h"
#include "support/WaitUntil.h"

#include <QCoro/QCoroTask>

#include <QJsonDocument>
#include <QLocale>

namespace {

const QString validToken = QStringLiteral("tok_0123456789abcdefghijklmnopqrstuv"); // 36 bytes

// Builds a document that passes validation: the scene refers to the one provider by its id "p". A
// caller can pass another model text to make the document fail on that single point.
QByteArray documentBody(qint64 revision, const QString& model = QStringLiteral("m"))
{
    ZenuCloudSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.providers = {provider(QStringLiteral("p"), QStringLiteral("openai"), QStringLiteral("https://llm.example/v1"))};
    snapshot.scenes.insert(QStringLiteral("assistant"), ZenuCloudScene{QStringLiteral("p"), model, std::nullopt});
    return QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace

class CloudConfigurationService : public ::testing::Test {
protected:
    CloudConfigurationService()
    {
        rebuild({});
    }

    // Replaces the service alone. The store, the server and its request count live on, so a
    // revision installed earlier is still there afterwards.
    void rebuild(ZenuCloudConfigurationService::Timing timing)
    {
        // The callback reads the fixture's member when it is called, so a test changes the account
        // by assigning token, with no need to rebuild.
        service = std::make_unique<ZenuCloudConfigurationService>(
            store, clock, server.url(QStringLiteral("/api/zenu/config")), [this] { return token; }, timing);
    }

    // waitFor() runs an event loop until the refresh completes, so the results can be checked on
    // the next line.
    void refresh() { QCoro::waitFor(service->refresh()); }

    // Zero stands for an empty store. It cannot be mistaken for a real revision, since validation
    // refuses revision 0.
    qint64 storedRevision() const
    {
        const auto snapshot = store.snapshot();
        return snapshot ? snapshot->revision : 0;
    }

    void install(qint64 revision)
    {
        server.enqueue(LoopbackHttpReply::text(200, documentBody(revision), "application/json"));
        refresh();
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // the wrong starting state.
        ASSERT_EQ(storedRevision(), revision);
    }

    LoopbackHttpServer server;
    ZenuCloudSnapshotStore store;
    SimulatedClock clock;
    std::optional<QString> token = validToken;
    // Declared last and therefore destroyed first, while the store it fills and the token its
    // callback reads still exist.
    std::unique_ptr<ZenuCloudConfigurationService> service;
};

TEST_F(CloudConfigurationService, SuccessInstallsTheDocumentAndShowsItsRevision)
{
    EXPECT_EQ(service->status(), QStringLiteral("等待登录"));
    // White space around the token is removed before use: the Authorization header below must hold
    // the bare token.
    token = QStringLiteral("  \n") + validToken + QStringLiteral("\n");
    server.enqueue(LoopbackHttpReply::text(200, documentBody(7), "application/json"));
    refresh();

    ASSERT_EQ(server.requestCount(), 1);
    const LoopbackHttpRequest& request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path(), "/api/zenu/config");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + validToken.toUtf8());
    EXPECT_EQ(storedRevision(), 7);
    // The expected time is formatted with the same locale and local time zone as the machine
    // running the test, so no fixed text is compared.
    const QString time = QLocale().toString(clock.now().toLocalTime().time(), QLocale::ShortFormat);
    EXPECT_EQ(service->status(), QStringLiteral("云端配置 · 版本 7 · 同步于 ") + time);
    EXPECT_FALSE(service->busy());
}

TEST_F(CloudConfigurationService, UnusableTokensSendNothingAndClearTheStore)
{
    install(3);
    // 32 bytes, a length that is accepted. The entries below either miss the length range (31 and
    // 129 bytes) or stay within it and hold one unsuitable character. A space in the middle gives
    // 33 bytes, for example, so only the space can be the reason for refusal. A line break would
    // otherwise end the header line early.
    const QString inner = QStringLiteral("0123456789abcdef0123456789abcdef");
    const std::optional<QString> tokens[] = {
        std::nullopt,
        inner.left(31),
        inner + inner + inner + inner + QStringLiteral("x"), // 129 bytes
        inner.left(16) + QStringLiteral(" ") + inner.left(16),
        inner + QStringLiteral("é"),
        inner + QStringLiteral("\nX-Injected: yes"),
        inner.left(16) + QStringLiteral("\r\n") + inner.left(16),
        inner + QString(QChar(0)) + inner,
        inner.left(16) + QStringLiteral("\t") + inner.left(16),
    };
    for (const auto& candidate : tokens) {
        SCOPED_TRACE(candidate.value_or(QStringLiteral("<none>")).toStdString());
        token = candidate;
        // The previous pass has emptied the store. Without a new revision 3 the check for an empty
        // store would pass even if this token cleared nothing.
        store.replace(document({}, {}, std::nullopt, {}, 3));
        refresh();
        // The single request is the one made by install().
        EXPECT_EQ(server.requestCount(), 1);
        EXPECT_EQ(storedRevision(), 0);
        EXPECT_EQ(service->status(), QStringLiteral("未配置云端接口访问凭据。请登录并同步账户配置。"));
        EXPECT_FALSE(service->busy());
    }
}

TEST_F(CloudConfigurationService, HttpFailures)
{
    struct Case {
        int status;
        bool clears;
        const char* statusText;
    } cases[] = {
        {500, false, "配置服务暂不可用（500）。继续使用云端版本 7。"},
        {404, false, "配置服务暂不可用（404）。继续使用云端版本 7。"},
        {401, true, "云端接口鉴权失败（401）。请登录并同步账户配置。"},
        {403, true, "云端接口鉴权失败（403）。请登录并同步账户配置。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The 401 and 403 rows clear the store, so revision 7 is installed again before each
        // reply.
        install(7);
        server.enqueue(LoopbackHttpReply::json(c.status, {{QStringLiteral("error"), QStringLiteral("x")}}));
        refresh();
        // Only a refused credential drops the stored document. Other failures keep it, and the
        // status text names the revision still in use.
        EXPECT_EQ(storedRevision(), c.clears ? 0 : 7);
        EXPECT_EQ(service->status(), QString::fromUtf8(c.statusText));
    }
}

TEST_F(CloudConfigurationService, BadDocumentsKeepTheLastRevision)
{
    install(7);
    // A model of 201 characters is one over the limit. The body is sound JSON and decodes, but
    // validation refuses it, which gives the text about the format; the page below gives the
    // general sync failure instead.
    server.enqueue(LoopbackHttpReply::text(200, documentBody(8, QString(201, QLatin1Char('m'))), "application/json"));
    refresh();
    EXPECT_EQ(storedRevision(), 7);
    EXPECT_EQ(service->status(), QStringLiteral("云端配置格式不兼容。继续使用云端版本 7。"));

    server.enqueue(LoopbackHttpReply::text(200, "<html>maintenance</html>"));
    refresh();
    EXPECT_EQ(storedRevision(), 7);
    EXPECT_EQ(service->status(), QStringLiteral("云端配置同步失败。继续使用云端版本 7。"));
}

TEST_F(CloudConfigurationService, UnreachableServiceWithoutDocument)
{
    // Built directly, because rebuild() would point it at the running server. The store is empty,
    // so the status asks for a sign-in and names no revision.
    service = std::make_unique<ZenuCloudConfigurationService>(store, clock, LoopbackHttpServer::refusingUrl(),
                                                              [this] { return token; });
    refresh();
    EXPECT_EQ(service->status(), QStringLiteral("云端配置同步失败。请登录并同步账户配置。"));
    EXPECT_FALSE(service->busy());
}

// A service that reads the request and closes without answering sees it once.
TEST_F(CloudConfigurationService, AConnectionClosedBeforeTheAnswerFailsTheRefreshAfterOneRequest)
{
    install(7);
    // Set as the default reply instead of being queued once, so a repeated request would be cut
    // off too and show up in the count. Two means install() plus a single attempt.
    server.setDefaultReply(LoopbackHttpReply::cut());
    refresh();
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(storedRevision(), 7);
    EXPECT_EQ(service->status(), QStringLiteral("云端配置同步失败。继续使用云端版本 7。"));
}

TEST_F(CloudConfigurationService, RedirectsAreNotFollowed)
{
    // A second server, so that a followed redirect would be counted there. The 302 is instead
    // reported like any other unexpected status.
    LoopbackHttpServer elsewhere;
    install(7);
    server.enqueue(LoopbackHttpReply::redirect(elsewhere.url(QStringLiteral("/api/zenu/config"))));
    refresh();
    EXPECT_EQ(elsewhere.requestCount(), 0);
    EXPECT_EQ(storedRevision(), 7);
    EXPECT_EQ(service->status(), QStringLiteral("配置服务暂不可用（302）。继续使用云端版本 7。"));
}

TEST_F(CloudConfigurationService, BodySizeLimit)
{
    // Exactly at the limit: padded with white space, still a valid document.
    QByteArray atLimit = documentBody(8);
    // JSON allows white space after the document, so the padding brings the body to the exact
    // limit without changing its meaning.
    atLimit.append(QByteArray(ZenuCloudConfigurationService::maximumBodyBytes - atLimit.size(), ' '));
    server.enqueue(LoopbackHttpReply::text(200, atLimit, "application/json"));
    refresh();
    EXPECT_EQ(storedRevision(), 8);

    // One byte over the limit. The body carries revision 8 again, so the store cannot reveal
    // whether it was refused; the status text does.
    server.enqueue(LoopbackHttpReply::text(200, atLimit + " ", "application/json"));
    refresh();
    EXPECT_EQ(storedRevision(), 8);
    EXPECT_EQ(service->status(), QStringLiteral("云端配置格式不兼容。继续使用云端版本 8。"));

    // A refused status is reported as such, whatever the size of its body.
    server.enqueue(LoopbackHttpReply::text(503, atLimit + " "));
    refresh();
    EXPECT_EQ(service->status(), QStringLiteral("配置服务暂不可用（503）。继续使用云端版本 8。"));

    // Without a length, the download stops once the limit is passed instead of waiting
    // for the rest: a peer that stalls after 2.1 MB still ends as "too large".
    rebuild({std::chrono::milliseconds(60'000), std::chrono::milliseconds(20'000), std::chrono::milliseconds(20'000)});
    LoopbackHttpReply stalled;
    stalled.chunked = true;
    // The first two chunks give 2.2 million bytes, and the peer falls silent about 50,000 bytes
    // into the third.
    stalled.chunks = {QByteArray(1'100'000, ' '), QByteArray(1'100'000, ' '), QByteArray(1'000'000, ' ')};
    stalled.silentAfterBytes = 2'250'000;
    server.enqueue(stalled);
    refresh();
    EXPECT_EQ(storedRevision(), 8);
    EXPECT_EQ(service->status(), QStringLiteral("云端配置格式不兼容。继续使用云端版本 8。"));
}

TEST_F(CloudConfigurationService, ASilentServiceEndsAtTheDeadline)
{
    rebuild({std::chrono::milliseconds(60'000), std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    server.enqueue(LoopbackHttpReply::silence());
    refresh();
    EXPECT_EQ(service->status(), QStringLiteral("云端配置同步失败。请登录并同步账户配置。"));
    EXPECT_FALSE(service->busy());
}

TEST_F(CloudConfigurationService, ATokenChangeDuringTheRequestDiscardsItsAnswer)
{
    install(7);
    LoopbackHttpReply slow = LoopbackHttpReply::text(200, documentBody(9), "application/json");
    // The delay holds the answer back long enough for the token to change while the request is
    // open.
    slow.delay = std::chrono::milliseconds(200);
    server.enqueue(slow);
    auto running = service->refresh();
    // The request has to be out before the token changes; otherwise it would be sent with the new
    // token and its answer would be valid.
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_TRUE(service->busy());
    token = validToken + QStringLiteral("-other-account");
    QCoro::waitFor(std::move(running));
    EXPECT_EQ(storedRevision(), 7);
    // A discarded answer touches neither store nor status, so the text set at the start of the
    // refresh remains, although the service is no longer busy.
    EXPECT_EQ(service->status(), QStringLiteral("正在同步云端配置…"));
    EXPECT_FALSE(service->busy());

    // The same with a failing answer, and with a sign-out.
    LoopbackHttpReply denied = LoopbackHttpReply::json(401, {});
    denied.delay = std::chrono::milliseconds(200);
    server.enqueue(denied);
    running = service->refresh();
    ASSERT_TRUE(server.waitForRequests(3));
    token.reset();
    QCoro::waitFor(std::move(running));
    EXPECT_EQ(storedRevision(), 7);
    EXPECT_EQ(service->status(), QStringLiteral("正在同步云端配置…"));
}

TEST_F(CloudConfigurationService, OneRefreshAtATimeAndOneTimer)
{
    LoopbackHttpReply slow = LoopbackHttpReply::text(200, documentBody(4), "application/json");
    slow.delay = std::chrono::milliseconds(100);
    server.enqueue(slow);
    // The coroutine runs up to its first wait before returning, so the service is already busy
    // when the second call arrives.
    auto first = service->refresh();
    QCoro::waitFor(service->refresh()); // returns at once
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(server.requestCount(), 1);

    // A short interval of 100 ms lets the timer fire during the test; the default reply answers
    // however many requests follow.
    rebuild({std::chrono::milliseconds(100), std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
    server.setDefaultReply(LoopbackHttpReply::text(200, documentBody(5), "application/json"));
    EXPECT_FALSE(service->isStarted());
    service->start();
    // The second call must have no effect: another timer would double the rate of requests.
    service->start();
    EXPECT_EQ(service->findChildren<QTimer*>().size(), 1);
    // The first refresh runs at once, the next ones on the timer.
    ASSERT_TRUE(waitUntil([&] { return storedRevision() == 5; }));
    // One request came from the first half of the test and one from start(), so the third must
    // come from the timer.
    EXPECT_TRUE(server.waitForRequests(3));
}

TEST(AccountTokenProvider, DefaultClientKeyAsksTheInstalledProviderEachTime)
{
    // The provider is shared by the whole process. It is cleared at the start for a known state,
    // and at the end because the lambda refers to a local variable that is about to go out of
    // scope.
    ZenuCloudConfigurationService::setAccountToken({});
    EXPECT_EQ(ZenuCloudConfigurationService::accountToken(), std::nullopt);
    QString current = QStringLiteral("a");
    ZenuCloudConfigurationService::setAccountToken([&] { return std::optional<QString>(current); });
    EXPECT_EQ(ZenuCloudConfigurationService::accountToken(), QStringLiteral("a"));
    current = QStringLiteral("b");
    EXPECT_EQ(ZenuCloudConfigurationService::accountToken(), QStringLiteral("b"));
    ZenuCloudConfigurationService::setAccountToken({});
}
