#include "support/TestBrowser.h"
#include "account/AccountSession.h"
#include "account/LocalAccountStore.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedUrlOpener.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The stand-in as `scripts/run` starts it: a child process on a free port.
class StandInProcess {
public:
    // A constructor can't report failure, so a start that fails or takes too long leaves m_port at
    // 0, and running() turns that into the answer the tests assert.
    StandInProcess(const TempDataRoot& root, const QStringList& extra = {})
    {
        // The counter gives each start its own name, ready-1 and then ready-2 for two starts under
        // one root. With a shared name the second start could find the first one's file and read a
        // port that is no longer served.
        const QString ready = root.filePath(QStringLiteral("ready-") + QString::number(++s_runs));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ORVANE_SERVICE_STANDIN_PATH),
                        QStringList {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--ready-file"), ready,
                                     QStringLiteral("--state"), root.filePath(QStringLiteral("standin-state.json"))}
                            + extra);
        if (!m_process.waitForStarted(5000) || !waitUntil([&] { return QFileInfo::exists(ready); }, 10s))
            return;
        // The file holds the port as text. toUShort() yields 0 for anything that is not a number
        // up to 65535, so an unreadable file also ends as not running.
        m_port = TempDataRoot::readFile(ready).trimmed().toUShort();
    }

    ~StandInProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    bool running() const { return m_port != 0; }

private:
    static inline int s_runs = 0;
    QProcess m_process;
    quint16 m_port = 0;
};

// Turns the asynchronous request into a plain call. Without an HTTP answer, for instance on a
// refused connection, the attribute is missing and the result is 0, so a dead server can't pass
// for a 401 or a 404.
int getStatus(const QUrl& url, const QByteArray& token, QByteArray* body = nullptr)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply* reply = network.get(request);
    waitUntil([&] { return reply->isFinished(); });
    if (body)
        *body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

TEST(ServiceStandIn, SignInSurvivesARestartOfProgramAndStandIn)
{
    TempDataRoot root;
    const QString document = root.filePath(QStringLiteral("cloud.json"));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"version":1})");
    // Closing flushes the text before the child process reads it; the body is later compared byte
    // for byte.
    file.close();

    SimulatedClock clock;
    SimulatedUrlOpener opener;
    TestBrowser browser;
    opener.setOnOpen([&](const QUrl& url) { browser.visit(url); });
    auto store = std::make_shared<LocalAccountStore>(root.filePath(QStringLiteral("Account")));
    QString token;
    {
        StandInProcess standIn(root, {QStringLiteral("--config"), document});
        ASSERT_TRUE(standIn.running());
        // Declared after the process and so destroyed before it: the session never outlives the
        // server it talks to.
        AccountSession session(store, standIn.origin(), clock, opener);
        session.login();
        ASSERT_TRUE(waitUntil([&] { return !session.busy(); }, 10s));
        ASSERT_TRUE(session.isSignedIn()) << session.feedback().toStdString();
        token = session.accessToken().value();

        QByteArray body;
        EXPECT_EQ(getStatus(standIn.origin().resolved(QUrl(QStringLiteral("/api/zenu/config"))), token.toUtf8(), &body), 200);
        EXPECT_EQ(body, R"({"version":1})");
        EXPECT_EQ(getStatus(standIn.origin().resolved(QUrl(QStringLiteral("/api/zenu/config"))), "wrong"), 401);
    }
    // The plain token must not be in the file, yet the second process accepts it below, so the
    // file holds enough to recognise a token without spelling it out.
    EXPECT_EQ(TempDataRoot::mode(root.filePath(QStringLiteral("standin-state.json"))), 0600);
    EXPECT_FALSE(TempDataRoot::readFile(root.filePath(QStringLiteral("standin-state.json"))).contains(token.toUtf8()));

    // Both sides start again: the program restores its sealed token and the stand-in knows it.
    StandInProcess again(root);
    ASSERT_TRUE(again.running());
    AccountSession restarted(store, again.origin(), clock, opener);
    restarted.start();
    ASSERT_TRUE(waitUntil([&] { return !restarted.restoring(); }, 10s));
    EXPECT_TRUE(restarted.isSignedIn()) << restarted.feedback().toStdString();
    EXPECT_EQ(restarted.accessToken(), token);
    // One opened page over both sessions: the restart got by without the browser.
    EXPECT_EQ(opener.openedUrls().size(), 1);
    // Without a configuration file the cloud document is not found.
    EXPECT_EQ(getStatus(again.origin().resolved(QUrl(QStringLiteral("/api/zenu/config"))), token.toUtf8()), 404);
}

TEST(ServiceStandIn, DeviceEndpointsRefuseWhatTheyMust)
{
    ServiceStandIn service {ServiceStandIn::Options {}};
    ASSERT_TRUE(service.listen());
    auto post = [&](const QByteArray& path, const QJsonObject& body) {
        return service.handle({"POST", path, {}, {{"host", "127.0.0.1:1"}}, QJsonDocument(body).toJson()});
    };
    EXPECT_EQ(post("/api/auth/device", {{QStringLiteral("challenge"), QStringLiteral("short")}}).status, 400);

    const QString verifier = QStringLiteral("v").repeated(72);
    const QString challenge =
        QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256).toHex());
    const ServiceStandIn::Response started = post("/api/auth/device", {{QStringLiteral("challenge"), challenge}});
    ASSERT_EQ(started.status, 200);
    const QJsonObject flow = QJsonDocument::fromJson(started.body).object();
    const QString deviceCode = flow.value(QStringLiteral("deviceCode")).toString();
    // The posted host header names port 1, so a login URL built from that header instead of the
    // service's own origin would fail here.
    EXPECT_TRUE(flow.value(QStringLiteral("loginURL")).toString().startsWith(service.origin().toString() + QStringLiteral("/device?code=")));
    EXPECT_EQ(flow.value(QStringLiteral("expiresIn")).toInt(), 600);

    auto poll = [&](const QString& code, const QString& proof) {
        return post("/api/auth/device/token", {{QStringLiteral("deviceCode"), code}, {QStringLiteral("verifier"), proof}});
    };
    // Pending: a 2xx without a token.
    const ServiceStandIn::Response pending = poll(deviceCode, verifier);
    EXPECT_EQ(pending.status, 200);
    EXPECT_FALSE(QJsonDocument::fromJson(pending.body).object().contains(QStringLiteral("accessToken")));
    // Approved, but the wrong verifier gets nothing.
    ASSERT_EQ(service.pendingUserCodes().size(), 1);
    ASSERT_TRUE(service.approve(service.pendingUserCodes().constFirst()));
    // The wrong verifier is 72 characters long like the right one, so its length can't be the
    // reason for the refusal. The next poll succeeds, which shows that a failed proof does not use
    // up the code.
    EXPECT_EQ(poll(deviceCode, QStringLiteral("x").repeated(72)).status, 400);
    const ServiceStandIn::Response granted = poll(deviceCode, verifier);
    EXPECT_EQ(granted.status, 200);
    EXPECT_FALSE(QJsonDocument::fromJson(granted.body).object().value(QStringLiteral("accessToken")).toString().isEmpty());
    // The device code is spent.
    EXPECT_EQ(poll(deviceCode, verifier).status, 400);
    EXPECT_EQ(poll(QStringLiteral("unknown"), verifier).status, 400);
}

} // namespace
