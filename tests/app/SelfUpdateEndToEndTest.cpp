#include "configuration/L10n.h"
#include "platform/PrivateFiles.h"
#include "platform/RunningApplications.h"
#include "platform/linux/InstallStartCounter.h"
#include "platform/linux/LinuxProcessRelauncher.h"
#include "platform/linux/LinuxUpdateEngine.h"
#include "platform/linux/ReleaseArchive.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TestKeys.h"
#include "support/WaitUntil.h"
#include "UpdaterFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace {

const QString runningBuild = QStringLiteral("120");
const QString nextBuild = QStringLiteral("121");
const QString ticket = QStringLiteral("tk-42 a/b");

QString text(const char* source) { return L10n::text(QString::fromUtf8(source)); }

bool writeFile(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!PrivateFiles::ensureFolder(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(content) == content.size();
    file.close();
    return written && file.setPermissions(permissions);
}

// A program that only says it ran: which build, under which name; as an update's first
// start it marks itself started and healthy.
QByteArray markerProgram(const QString& marker, const QString& build)
{
    return QStringLiteral("#!/bin/sh\n[ -z \"$ORVANE_UPDATE_STARTED_MARK\" ] || echo 'healthy %1' > \"$ORVANE_UPDATE_STARTED_MARK\"\n"
                          "echo \"%1 $0\" > '%2'\n")
        .arg(build, marker)
        .toUtf8();
}

// An installed copy of build 120 whose updater runs over the Linux engine against a TLS
// update service on loopback: eligibility, feed, the release and the reports. "The running
// program" is a stand-in child the engine's relaunch waits for.
struct SelfUpdateRig : UpdaterFixture {
    explicit SelfUpdateRig(const QByteArray& privateKey)
        : privateKey(privateKey)
    {
        QString error;
        certificate = TestCertificate::make(root.path(), &error);
        EXPECT_TRUE(certificate) << error.toStdString();
        if (!certificate)
            return;
        server = std::make_unique<LoopbackHttpServer>(certificate->serverConfiguration());
        // The update service's own requests trust the test's certificate as every client would
        // trust a public one; verification stays on.
        previousDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration::setDefaultConfiguration(certificate->clientConfiguration());
        origin = QUrl(server->baseUrl());
        build = runningBuild;
        idle->idleSeconds = 60;
        publicKey = ReleaseArchive::publicKeyOf(privateKey);

        installRoot = root.path() + QStringLiteral("/data/Orvane/Install");
        marker = root.path() + QStringLiteral("/started");
        EXPECT_TRUE(writeFile(installRoot + QStringLiteral("/builds/120/bin/orvane"), markerProgram(marker, runningBuild),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        EXPECT_TRUE(QFile::link(QStringLiteral("builds/120"), installRoot + QStringLiteral("/current")));

        server->setHandler([this](const LoopbackHttpRequest& request) {
            const QByteArray path = request.path();
            if (path == "/api/updates/eligibility")
                return LoopbackHttpReply::json(200, {{"feedURL", server->baseUrl() + QStringLiteral("/api/updates/feed")}});
            if (path == "/api/updates/feed") {
                QJsonArray items {feedItem};
                for (const QJsonValue& item : otherItems)
                    items.append(item);
                return LoopbackHttpReply::json(200, {{"items", items}});
            }
            if (path == "/releases/121.tar.gz")
                return archiveReply;
            if (otherArchives.contains(path))
                return otherArchives.value(path);
            if (path == "/api/updates/events")
                events.append(request.json());
            return LoopbackHttpReply::text(204, {});
        });
    }

    ~SelfUpdateRig()
    {
        if (certificate)
            QSslConfiguration::setDefaultConfiguration(previousDefault);
        if (standIn.state() != QProcess::NotRunning) {
            standIn.kill();
            standIn.waitForFinished(5000);
        }
    }

    // The feed offers `version` with a manifest signed for `archive` (naming `manifestBuild`,
    // the offered version when empty); the release URL serves `served`, `archive` when empty
    // (tests change archiveReply to break the transfer).
    void offer(const QString& version, const QByteArray& archive, QByteArray served = {}, QString manifestBuild = {})
    {
        if (served.isEmpty())
            served = archive;
        ReleaseArchive::Manifest manifest;
        manifest.channel = QStringLiteral("stable");
        manifest.build = manifestBuild.isEmpty() ? version : manifestBuild;
        manifest.length = archive.size();
        manifest.sha256 = ReleaseArchive::sha256(archive);
        QUrl url(server->baseUrl() + QStringLiteral("/releases/121.tar.gz"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("ticket"), ticket);
        url.setQuery(query);
        feedItem = QJsonObject {{"version", version},
                                {"url", url.toString(QUrl::FullyEncoded)},
                                {"length", archive.size()},
                                {"signature", QString::fromLatin1(ReleaseArchive::sign(archive, privateKey).toBase64())},
                                {"informationOnly", false}};
        setManifest(manifest, privateKey);
        archiveReply = LoopbackHttpReply::text(200, served, "application/gzip");
    }

    // Another feed item, its release served at "/releases/<version>.tar.gz" as `served`;
    // its manifest names `archive` and is signed with `key`.
    QJsonObject otherItem(const QString& version, const QByteArray& archive, const QByteArray& served, const QByteArray& key)
    {
        const QByteArray path = "/releases/" + version.toUtf8() + ".tar.gz";
        QJsonObject item {{"version", version},
                          {"url", server->baseUrl() + QString::fromUtf8(path)},
                          {"length", archive.size()},
                          {"informationOnly", false}};
        const QByteArray manifest
            = ReleaseArchive::Manifest {QStringLiteral("stable"), version, archive.size(), ReleaseArchive::sha256(archive)}.toBytes();
        item.insert(QStringLiteral("manifest"), QString::fromLatin1(manifest.toBase64()));
        item.insert(QStringLiteral("manifestSignature"), QString::fromLatin1(ReleaseArchive::sign(manifest, key).toBase64()));
        otherArchives.insert(path, LoopbackHttpReply::text(200, served, "application/gzip"));
        return item;
    }

    void setManifest(const ReleaseArchive::Manifest& manifest, const QByteArray& key)
    {
        const QByteArray bytes = manifest.toBytes();
        feedItem.insert(QStringLiteral("manifest"), QString::fromLatin1(bytes.toBase64()));
        feedItem.insert(QStringLiteral("manifestSignature"), QString::fromLatin1(ReleaseArchive::sign(bytes, key).toBase64()));
    }

    // Started like the running program: the stand-in runs, the first check is due in 5 s.
    AppUpdater& start(std::chrono::milliseconds stallTimeout = 30s, std::chrono::milliseconds feedTimeout = 20s)
    {
        standIn.start(QStringLiteral("sleep"), {QStringLiteral("120")});
        EXPECT_TRUE(standIn.waitForStarted(10000));
        LinuxUpdateEngine::Options options;
        options.installRoot = installRoot;
        options.appBuild = build;
        options.publicKey = publicKey;
        options.tls = certificate->clientConfiguration();
        options.stallTimeout = stallTimeout;
        options.feedTimeout = feedTimeout;
        options.firstStartLimit = firstStartLimit;
        options.firstStartHealthyWindow = healthyWindow;
        options.relaunch = [this](const QString& program, const ProcessRelauncher::FirstStart& firstStart, QString* error) {
            if (failRelaunch) {
                *error = QStringLiteral("no shell");
                return false;
            }
            return relauncher.relaunchAfterExit(standIn.processId(), program, firstStart, error);
        };
        options.quit = [this] {
            ++quits;
            standIn.terminate();
        };
        AppUpdater::Environment env = environment();
        env.engine = std::make_shared<LinuxUpdateEngine>(std::move(options));
        updater = std::make_unique<AppUpdater>(std::move(env));
        updater->start(store.get());
        updater->attach(&recorder);
        return *updater;
    }

    // Runs the check 5 s after start; true once the cycle has ended or a build is ready.
    bool runFirstCheck()
    {
        timers.advance(AppUpdater::firstCheckDelay);
        return waitUntil([&] { return !updater->checking(); }, 60s);
    }

    // The link as written: relative, so the tree can move.
    QString currentTarget() const
    {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(QFile::encodeName(installRoot + QStringLiteral("/current")).toStdString(), error);
        return error ? QString() : QString::fromStdString(target.string());
    }
    QStringList builds() const { return QDir(installRoot + QStringLiteral("/builds")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); }
    QStringList eventNames() const
    {
        QStringList names;
        for (const QJsonObject& event : events)
            names.append(event.value(QStringLiteral("event")).toString());
        return names;
    }
    qsizetype archiveRequests(const QByteArray& path = "/releases/121.tar.gz") const
    {
        return std::count_if(server->requests().begin(), server->requests().end(),
                             [&](const LoopbackHttpRequest& request) { return request.path() == path; });
    }

    QByteArray privateKey;
    std::optional<TestCertificate> certificate;
    QSslConfiguration previousDefault;
    std::unique_ptr<LoopbackHttpServer> server;
    QByteArray publicKey;
    QString installRoot;
    QString marker;
    QJsonObject feedItem;
    LoopbackHttpReply archiveReply;
    QJsonArray otherItems;
    QHash<QByteArray, LoopbackHttpReply> otherArchives;
    QList<QJsonObject> events;
    QProcess standIn;
    LinuxProcessRelauncher relauncher {QStringLiteral(ORVANE_UPDATE_RELAUNCH_SCRIPT)};
    int quits = 0;
    bool failRelaunch = false;
    std::chrono::seconds firstStartLimit = 20s;
    std::chrono::seconds healthyWindow = 60s;
};

class SelfUpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        privateKey = makeEd25519PrivateKey(keyFolder.path(), &error);
        ASSERT_FALSE(privateKey.isEmpty()) << error.toStdString();
    }

    QByteArray packed(const QList<ReleaseArchive::Entry>& entries) const { return ReleaseArchive::pack(entries); }

    QTemporaryDir keyFolder;
    QByteArray privateKey;
};

// Whether the stand-in ended: it may have ended and been noticed while the test waited for
// the installation, and waitForFinished answers false for a process already finished.
bool ended(QProcess& process)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(20000);
}

} // namespace

// The whole update of an installed copy: downloaded over TLS, verified, unpacked beside the
// running build, installed by swapping "current" once the program is idle, the running
// program ended and the new build started in its place; its first start reports the
// installation with the download's ticket.
TEST_F(SelfUpdateEndToEnd, AVerifiedBuildReplacesTheRunningOneAndReportsItsStart)
{
    SelfUpdateRig rig(privateKey);
    ASSERT_TRUE(rig.certificate);
    const QByteArray archive = packed({{QStringLiteral("bin/"), {}, false, '5', {}},
                                       {QStringLiteral("bin/orvane"), markerProgram(rig.marker, nextBuild), true, '0', {}},
                                       {QStringLiteral("share/orvane/notes.txt"), "new", false, '0', {}}});
    rig.offer(nextBuild, archive);
    AppUpdater& updater = rig.start();

    ASSERT_TRUE(rig.runFirstCheck());
    ASSERT_TRUE(updater.ready()) << updater.status().toStdString();
    EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120")) << "nothing is installed before the countdown";
    EXPECT_TRUE(QFileInfo(rig.installRoot + QStringLiteral("/builds/121/bin/orvane")).isExecutable());

    // Idle and nothing running: the 5 s countdown started with the ready report ends in
    // the installation, once the "installing" report has gone.
    rig.timers.advance(AppUpdater::countdownLength);
    ASSERT_TRUE(waitUntil([&] { return rig.currentTarget() == QStringLiteral("builds/121"); }, 20s));
    EXPECT_TRUE(std::any_of(rig.events.begin(), rig.events.end(),
                            [](const QJsonObject& event) { return event.value(QStringLiteral("event")) == "installing"; }))
        << "the report arrived before the installation";
    EXPECT_EQ(rig.quits, 1);
    ASSERT_TRUE(ended(rig.standIn)) << "the running program was not ended";
    QByteArray started;
    ASSERT_TRUE(waitUntil([&] { return (started = TempDataRoot::readFile(rig.marker)).endsWith('\n'); }, 30s))
        << "the new build never started";
    EXPECT_EQ(started.trimmed(),
              QByteArray("121 " + QFile::encodeName(rig.installRoot) + "/current/bin/orvane"));
    EXPECT_TRUE(QFileInfo(rig.installRoot + QStringLiteral("/builds/120/bin/orvane")).isExecutable()) << "the old build stays";

    ASSERT_TRUE(waitUntil([&] { return rig.events.size() >= 2; }, 20s));
    // Each report goes on its own: they may arrive in either order.
    QStringList names = rig.eventNames();
    names.sort();
    EXPECT_EQ(names, (QStringList {QStringLiteral("downloaded"), QStringLiteral("installing")}));
    for (const QJsonObject& event : rig.events) {
        EXPECT_EQ(event.value(QStringLiteral("ticket")).toString(), ticket);
        EXPECT_EQ(event.value(QStringLiteral("build")).toString(), runningBuild);
    }
    const LoopbackHttpRequest* download = nullptr;
    for (const LoopbackHttpRequest& request : rig.server->requests()) {
        if (request.path() == "/releases/121.tar.gz")
            download = &request;
    }
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->hasHeader("Authorization"));
    EXPECT_FALSE(download->hasHeader("X-Vocari-Installation"));

    // The new build's first start, on the same settings.
    rig.updater.reset();
    rig.build = nextBuild;
    rig.events.clear();
    rig.makeUpdater().start(rig.store.get());
    ASSERT_TRUE(waitUntil([&] { return !rig.events.isEmpty(); }, 20s));
    EXPECT_EQ(rig.events.first(), (QJsonObject {{"ticket", ticket}, {"build", nextBuild}, {"event", "installed"}}));
}

// Whatever goes wrong before the swap leaves the running build installed and intact, writes
// nothing outside the install tree's staging, and tells the user and the service.
TEST_F(SelfUpdateEndToEnd, ABadOrPartialReleaseNeverReplacesTheRunningBuild)
{
    const QByteArray good = packed({{QStringLiteral("bin/orvane"), "#!/bin/sh\n", true, '0', {}}});
    struct Case {
        const char* name;
        // The release, signed as packed; a byte is flipped after signing, the body cut or
        // stalled halfway.
        std::function<QByteArray(const QString& root)> archive;
        bool flipAfterSigning = false;
        qsizetype cutAfterBody = -1;
        qsizetype stallAfterBody = -1;
        const char* event;
    };
    const QList<Case> cases {
        {"a flipped byte", [&](const QString&) { return good; }, true, -1, -1, "signature_failed"},
        {"a name climbing out with ../",
         [&](const QString&) {
             return packed({{QStringLiteral("bin/orvane"), "#!/bin/sh\n", true, '0', {}},
                            {QStringLiteral("../../../../escaped"), "x", false, '0', {}}});
         },
         false, -1, -1, "signature_failed"},
        {"an absolute name",
         [&](const QString& root) {
             return packed({{QStringLiteral("bin/orvane"), "#!/bin/sh\n", true, '0', {}},
                            {root + QStringLiteral("/escaped"), "x", false, '0', {}}});
         },
         false, -1, -1, "signature_failed"},
        {"a link",
         [&](const QString& root) {
             return packed({{QStringLiteral("bin/orvane"), "#!/bin/sh\n", true, '0', {}},
                            {QStringLiteral("share"), {}, false, '2', root}});
         },
         false, -1, -1, "signature_failed"},
        {"a truncated body", [&](const QString&) { return good; }, false, good.size() / 2, -1, "download_failed"},
        {"a stalling server", [&](const QString&) { return good; }, false, -1, good.size() / 2, "download_failed"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SelfUpdateRig rig(privateKey);
        ASSERT_TRUE(rig.certificate);
        const QByteArray archive = item.archive(rig.root.path());
        QByteArray served = archive;
        if (item.flipAfterSigning)
            served[served.size() / 2] = char(served[served.size() / 2] ^ 0x20);
        rig.offer(nextBuild, archive, served);
        // The peer counts the head too: the cut and the stall fall after it and half the body.
        if (item.cutAfterBody >= 0 || item.stallAfterBody >= 0) {
            const qsizetype head = QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nConnection: close\r\nContent-Length: "
                                              + QByteArray::number(served.size()) + "\r\n\r\n")
                                       .size();
            if (item.cutAfterBody >= 0)
                rig.archiveReply.cutAfterBytes = head + item.cutAfterBody;
            else
                rig.archiveReply.silentAfterBytes = head + item.stallAfterBody;
        }
        const QByteArray before = TempDataRoot::readFile(rig.installRoot + QStringLiteral("/builds/120/bin/orvane"));
        AppUpdater& updater = rig.start(item.stallAfterBody >= 0 ? 2s : 30s);

        ASSERT_TRUE(rig.runFirstCheck());
        EXPECT_FALSE(updater.ready());
        EXPECT_EQ(updater.status(), text("更新失败，当前版本仍可继续使用"));
        EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120"));
        EXPECT_EQ(TempDataRoot::readFile(rig.installRoot + QStringLiteral("/builds/120/bin/orvane")), before);
        EXPECT_EQ(rig.builds(), QStringList {QStringLiteral("120")}) << rig.builds().join(u' ').toStdString();
        EXPECT_TRUE(QDir(rig.installRoot + QStringLiteral("/staging")).isEmpty());
        EXPECT_FALSE(QFile::exists(rig.root.path() + QStringLiteral("/escaped")));
        EXPECT_FALSE(QFile::exists(QDir::cleanPath(rig.installRoot + QStringLiteral("/builds/121.partial/../../../../escaped"))));
        ASSERT_TRUE(waitUntil([&] { return !rig.events.isEmpty(); }, 20s));
        EXPECT_EQ(rig.eventNames(), QStringList {QString::fromLatin1(item.event)});
        EXPECT_EQ(rig.events.first().value(QStringLiteral("ticket")).toString(), ticket);
        EXPECT_EQ(rig.quits, 0);
        EXPECT_EQ(rig.standIn.state(), QProcess::Running);
    }
}

// The number on the feed is only a claim: the build, channel and length the release key
// signed decide, before anything is downloaded.
TEST_F(SelfUpdateEndToEnd, AReleaseWhoseSignedManifestDisagreesWithTheOfferIsRefused)
{
    const QByteArray archive = packed({{QStringLiteral("bin/orvane"), "#!/bin/sh\n", true, '0', {}}});
    QTemporaryDir otherFolder;
    QString error;
    const QByteArray otherKey = makeEd25519PrivateKey(otherFolder.path(), &error);
    ASSERT_FALSE(otherKey.isEmpty()) << error.toStdString();
    struct Case {
        const char* name;
        QString offered;
        QString signedBuild;
        QString channel;
        qint64 lengthChange = 0;
        bool otherKey = false;
        bool noManifest = false;
    };
    const QList<Case> cases {
        {"an older build under a higher number", QStringLiteral("999999"), QStringLiteral("119"), QStringLiteral("stable")},
        {"the next build under another number", QStringLiteral("122"), nextBuild, QStringLiteral("stable")},
        {"another channel's build", nextBuild, nextBuild, QStringLiteral("beta")},
        {"another length", nextBuild, nextBuild, QStringLiteral("stable"), 1},
        {"signed by another key", nextBuild, nextBuild, QStringLiteral("stable"), 0, true},
        {"no manifest (an archive signature only)", nextBuild, nextBuild, QStringLiteral("stable"), 0, false, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SelfUpdateRig rig(privateKey);
        ASSERT_TRUE(rig.certificate);
        rig.offer(item.offered, archive);
        ReleaseArchive::Manifest manifest {item.channel, item.signedBuild, archive.size() + item.lengthChange,
                                           ReleaseArchive::sha256(archive)};
        rig.setManifest(manifest, item.otherKey ? otherKey : privateKey);
        if (item.noManifest) {
            rig.feedItem.remove(QStringLiteral("manifest"));
            rig.feedItem.remove(QStringLiteral("manifestSignature"));
        }
        AppUpdater& updater = rig.start();

        ASSERT_TRUE(rig.runFirstCheck());
        EXPECT_FALSE(updater.ready());
        EXPECT_EQ(updater.status(), text("更新失败，当前版本仍可继续使用"));
        EXPECT_EQ(rig.archiveRequests(), 0);
        EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120"));
        EXPECT_EQ(rig.builds(), QStringList {QStringLiteral("120")});
        EXPECT_EQ(rig.quits, 0);
    }
}

TEST_F(SelfUpdateEndToEnd, AnOfferNoNewerThanTheRunningBuildDownloadsNothing)
{
    SelfUpdateRig rig(privateKey);
    ASSERT_TRUE(rig.certificate);
    const QByteArray archive = packed({{QStringLiteral("bin/orvane"), "#!/bin/sh\n", true, '0', {}}});
    rig.offer(runningBuild, archive);
    AppUpdater& updater = rig.start();

    ASSERT_TRUE(rig.runFirstCheck());
    EXPECT_EQ(updater.status(), text("已是当前可用的最新版本"));
    EXPECT_EQ(rig.archiveRequests(), 0);
    EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120"));
    EXPECT_EQ(rig.builds(), QStringList {QStringLiteral("120")});
}

namespace {

QList<ReleaseArchive::Entry> markerBuild(const QString& marker, const QString& build)
{
    return {{QStringLiteral("bin/"), {}, false, '5', {}},
            {QStringLiteral("bin/orvane"), markerProgram(marker, build), true, '0', {}}};
}

// Waits for the installation the countdown started: "current" names `build`, the running
// program was ended, the new one has written its marker and the relaunch watching its start
// has taken the started mark away.
::testing::AssertionResult installed(SelfUpdateRig& rig, const QString& build)
{
    if (!waitUntil([&] { return rig.currentTarget() == QStringLiteral("builds/") + build; }, 20s))
        return ::testing::AssertionFailure() << "current is " << rig.currentTarget().toStdString();
    if (!ended(rig.standIn))
        return ::testing::AssertionFailure() << "the running program was not ended";
    if (!waitUntil([&] { return TempDataRoot::readFile(rig.marker).endsWith('\n'); }, 30s))
        return ::testing::AssertionFailure() << "the new build never started";
    const QString mark = rig.installRoot + QStringLiteral("/staging/") + build + QStringLiteral(".started");
    if (!waitUntil([&] { return !QFile::exists(mark); }, 10s))
        return ::testing::AssertionFailure() << "the watched start never ended";
    QFile::remove(rig.marker);
    return ::testing::AssertionSuccess();
}

} // namespace

// A build staged by an earlier run is installed after one countdown, and each report is
// sent once.
TEST_F(SelfUpdateEndToEnd, AStagedBuildCountsDownOnceAndReportsEachEventOnce)
{
    SelfUpdateRig rig(privateKey);
    ASSERT_TRUE(rig.certificate);
    const QByteArray archive = packed(markerBuild(rig.marker, nextBuild));
    rig.offer(nextBuild, archive);
    ASSERT_TRUE(writeFile(rig.installRoot + QStringLiteral("/builds/121/bin/orvane"), markerProgram(rig.marker, nextBuild),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    AppUpdater& updater = rig.start();
    // The ticket of the earlier download.
    updater.setDownloadTicket(ticket);

    ASSERT_TRUE(rig.runFirstCheck());
    ASSERT_TRUE(updater.ready()) << updater.status().toStdString();
    rig.timers.advance(AppUpdater::countdownLength);
    ASSERT_TRUE(installed(rig, nextBuild));
    EXPECT_EQ(rig.archiveRequests(), 0);
    const auto countdowns = std::count_if(rig.toasts.begin(), rig.toasts.end(), [](const ShownToast& toast) {
        return toast.text == text("新版本已准备好，即将更新并重新打开…");
    });
    EXPECT_EQ(countdowns, 1);
    QStringList names = rig.eventNames();
    names.sort();
    EXPECT_EQ(names, (QStringList {QStringLiteral("downloaded"), QStringLiteral("installing")}));
    EXPECT_EQ(rig.quits, 1);
}

// A release the key signed for build 121 that holds another build: installed once, its
// start reports the mismatch, and the same item is never installed again.
TEST_F(SelfUpdateEndToEnd, AMislabelledBuildIsInstalledAtMostOnce)
{
    SelfUpdateRig rig(privateKey);
    ASSERT_TRUE(rig.certificate);
    // Built as 120, offered and signed as 121.
    rig.offer(nextBuild, packed(markerBuild(rig.marker, runningBuild)));
    rig.start();
    ASSERT_TRUE(rig.runFirstCheck());
    rig.timers.advance(AppUpdater::countdownLength);
    ASSERT_TRUE(installed(rig, nextBuild));

    // Its first start: it says it is 120.
    rig.updater.reset();
    rig.events.clear();
    AppUpdater& second = rig.start();
    ASSERT_TRUE(waitUntil([&] { return !rig.events.isEmpty(); }, 20s));
    EXPECT_EQ(rig.eventNames(), QStringList {QStringLiteral("startup_failed")});
    ASSERT_TRUE(rig.runFirstCheck());
    EXPECT_FALSE(second.ready());
    rig.timers.advance(AppUpdater::countdownLength);
    QTest::qWait(300);
    EXPECT_EQ(rig.quits, 1) << "installed and relaunched again";
    EXPECT_EQ(rig.standIn.state(), QProcess::Running);

    // A different build on the feed is installed again.
    rig.offer(QStringLiteral("122"), packed(markerBuild(rig.marker, QStringLiteral("122"))));
    second.check();
    ASSERT_TRUE(waitUntil([&] { return second.ready(); }, 20s)) << second.status().toStdString();
}

// The relaunch cannot start: "current" goes back to the running build once, the status
// says why, and the build is not offered again.
TEST_F(SelfUpdateEndToEnd, AFailedRelaunchRollsBackOnceAndSaysSo)
{
    SelfUpdateRig rig(privateKey);
    ASSERT_TRUE(rig.certificate);
    rig.offer(nextBuild, packed(markerBuild(rig.marker, nextBuild)));
    rig.failRelaunch = true;
    AppUpdater& updater = rig.start();
    ASSERT_TRUE(rig.runFirstCheck());
    rig.timers.advance(AppUpdater::countdownLength);
    ASSERT_TRUE(waitUntil([&] { return updater.status() == text("更新失败，当前版本仍可继续使用"); }, 20s));
    EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120"));
    EXPECT_EQ(updater.failureReason(), text("原因：新版本无法启动，已退回当前版本"));
    EXPECT_EQ(rig.quits, 0);

    updater.check();
    ASSERT_TRUE(waitUntil([&] { return !updater.checking(); }, 20s));
    EXPECT_FALSE(updater.ready());
    EXPECT_EQ(updater.status(), text("已是当前可用的最新版本"));
    EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120"));
}

// A feed that drips one byte every 300 ms ends at the feed's whole deadline, and a check
// asked for meanwhile runs after it instead of being dropped.
TEST_F(SelfUpdateEndToEnd, ADrippingFeedEndsAtItsDeadlineAndACheckAskedMeanwhileRuns)
{
    SelfUpdateRig rig(privateKey);
    ASSERT_TRUE(rig.certificate);
    int eligibility = 0;
    rig.server->setHandler([&](const LoopbackHttpRequest& request) {
        if (request.path() == "/api/updates/eligibility") {
            ++eligibility;
            return LoopbackHttpReply::json(200, {{"feedURL", rig.server->baseUrl() + QStringLiteral("/api/updates/feed")}});
        }
        LoopbackHttpReply drip;
        drip.headers = {{"Content-Type", "application/json"}};
        drip.chunked = true;
        drip.chunks = QList<QByteArray>(100, QByteArray(" "));
        drip.chunkInterval = 300ms;
        return drip;
    });
    AppUpdater& updater = rig.start(30s, 1s);
    QElapsedTimer clock;
    clock.start();
    rig.timers.advance(AppUpdater::firstCheckDelay);
    ASSERT_TRUE(waitUntil([&] { return eligibility == 1; }, 10s));
    updater.check();
    EXPECT_TRUE(updater.checkQueued());
    ASSERT_TRUE(waitUntil([&] { return eligibility == 2; }, 10s)) << "the check asked for meanwhile never ran";
    ASSERT_TRUE(waitUntil([&] { return !updater.checking(); }, 10s));
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(updater.status(), text("更新失败，当前版本仍可继续使用"));
    EXPECT_EQ(updater.failureReason(), text("原因：无法读取更新信息"));
}

// Five updates in a row, with pieces of interrupted ones about: the install tree keeps the
// running build and the one before it, and nothing partial.
TEST_F(SelfUpdateEndToEnd, AfterFiveUpdatesTheTreeHoldsTwoBuildsAndNoPieces)
{
    SelfUpdateRig rig(privateKey);
    ASSERT_TRUE(rig.certificate);
    for (int update = 1; update <= 5; ++update) {
        const QString build = QString::number(120 + update);
        SCOPED_TRACE(build.toStdString());
        ASSERT_TRUE(PrivateFiles::ensureFolder(rig.installRoot + QStringLiteral("/builds/%1.partial/bin").arg(500 + update)));
        ASSERT_TRUE(writeFile(rig.installRoot + QStringLiteral("/staging/%1.part").arg(500 + update), "half",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        rig.offer(build, packed(markerBuild(rig.marker, build)));
        rig.start();
        ASSERT_TRUE(rig.runFirstCheck());
        ASSERT_TRUE(rig.updater->ready()) << rig.updater->status().toStdString();
        rig.timers.advance(AppUpdater::countdownLength);
        ASSERT_TRUE(installed(rig, build));
        rig.updater.reset();
        rig.build = build;
    }
    rig.start();
    EXPECT_EQ(rig.builds(), (QStringList {QStringLiteral("124"), QStringLiteral("125")}));
    EXPECT_EQ(QDir(rig.installRoot + QStringLiteral("/staging")).entryList(QDir::Files | QDir::Hidden), QStringList {});
    EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/125"));
}

// A new build that cannot start (it ends at once, the loader cannot find a library it
// needs, as with a build made on a newer system than the user's, or it hangs before its
// event loop runs) or does not last (it crashes, exits or hangs soon after its mark): the
// relaunch watching its first start ends it, points "current" back and starts the
// previous build, which says so once and never takes the failed build again.
TEST_F(SelfUpdateEndToEnd, ANewBuildThatCannotStartIsReplacedByThePreviousOne)
{
    QFile needsLibrary(QStringLiteral(ORVANE_NEEDS_VANISHED_LIBRARY));
    ASSERT_TRUE(needsLibrary.open(QIODevice::ReadOnly));
    const QByteArray elf = needsLibrary.readAll();
    ASSERT_TRUE(elf.startsWith("\x7f" "ELF"));
    struct Case {
        const char* name;
        QByteArray program;
        // Hangs, writing its process id to "hung"; watched for this long.
        bool hangs = false;
        std::chrono::seconds limit = 20s;
        std::chrono::seconds healthy = 60s;
    };
    const QByteArray marks = "#!/bin/sh\necho 'started 121' > \"$ORVANE_UPDATE_STARTED_MARK\"\n";
    const QList<Case> cases {
        {"it ends at once", "#!/bin/sh\nexit 3\n"},
        {"a library it needs is missing", elf},
        {"it never marks itself started", "#!/bin/sh\necho $$ > '@ROOT@/hung'\nexec sleep 60\n", true, 2s},
        {"it crashes 2 s after its mark", marks + "sleep 2\nulimit -c 0\nkill -SEGV $$\n"},
        {"it hangs after its mark", marks + "echo $$ > '@ROOT@/hung'\nexec sleep 60\n", true, 2s, 1s},
        {"it exits 0 after its mark", marks + "exit 0\n"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SelfUpdateRig rig(privateKey);
        ASSERT_TRUE(rig.certificate);
        const QByteArray program = QByteArray(item.program).replace("@ROOT@", QFile::encodeName(rig.root.path()));
        rig.offer(nextBuild, packed({{QStringLiteral("bin/"), {}, false, '5', {}},
                                     {QStringLiteral("bin/orvane"), program, true, '0', {}}}));
        rig.firstStartLimit = item.limit;
        rig.healthyWindow = item.healthy;
        AppUpdater& updater = rig.start();
        ASSERT_TRUE(rig.runFirstCheck());
        ASSERT_TRUE(updater.ready()) << updater.status().toStdString();
        rig.timers.advance(AppUpdater::countdownLength);

        ASSERT_TRUE(waitUntil([&] { return rig.quits == 1; }, 20s)) << "not installed";
        ASSERT_TRUE(ended(rig.standIn)) << "the running program was not ended";
        QByteArray started;
        ASSERT_TRUE(waitUntil([&] { return (started = TempDataRoot::readFile(rig.marker)).endsWith('\n'); }, 30s))
            << "no build runs";
        EXPECT_EQ(started.trimmed(), QByteArray("120 " + QFile::encodeName(rig.installRoot) + "/current/bin/orvane"));
        EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120"));
        if (item.hangs) {
            ASSERT_TRUE(QFile::exists(rig.root.filePath(QStringLiteral("hung"))));
            const qint64 hung = TempDataRoot::readFile(rig.root.filePath(QStringLiteral("hung"))).trimmed().toLongLong();
            EXPECT_TRUE(waitUntil([&] { return !RunningApplications::processStartTime(hung); }, 10s)) << "the hung build runs on";
        }

        // The previous build's start: it tells the user and the service once.
        rig.updater.reset();
        rig.events.clear();
        rig.toasts.clear();
        AppUpdater& previous = rig.start();
        EXPECT_TRUE(std::any_of(rig.toasts.begin(), rig.toasts.end(), [](const ShownToast& toast) {
            return toast.text == text("新版本无法启动，已回到之前的版本；这个版本不会再次安装。");
        }));
        EXPECT_EQ(previous.status(), text("更新失败，当前版本仍可继续使用"));
        EXPECT_EQ(previous.failureReason(), text("原因：新版本无法启动，已退回当前版本"));
        EXPECT_EQ(rig.builds(), QStringList {QStringLiteral("120")}) << "the failed build is kept";
        ASSERT_TRUE(waitUntil([&] { return !rig.events.isEmpty(); }, 20s));
        QTest::qWait(200);
        EXPECT_EQ(rig.eventNames(), QStringList {QStringLiteral("startup_failed")});

        // Still on the feed, the failed build is not taken again.
        ASSERT_TRUE(rig.runFirstCheck());
        EXPECT_FALSE(previous.ready());
        EXPECT_EQ(previous.status(), text("已是当前可用的最新版本"));
        EXPECT_EQ(rig.archiveRequests(), 1);
        rig.timers.advance(AppUpdater::countdownLength);
        QTest::qWait(300);
        EXPECT_EQ(rig.quits, 1);
        EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120"));
        EXPECT_EQ(rig.standIn.state(), QProcess::Running);
    }
}

// An item listed above a genuine newer build does not hide it, whether it only announces a
// build, is refused at once (a manifest the release key did not sign) or only once
// downloaded (an archive that is not the one its manifest names, or one that cannot be
// unpacked safely): the genuine build is staged in the same check, and once it runs, the
// next check fetches nothing again and says there is nothing newer to install.
TEST_F(SelfUpdateEndToEnd, AHigherItemThatCannotBeInstalledDoesNotHideAGenuineNewerBuild)
{
    QTemporaryDir otherFolder;
    QString error;
    const QByteArray otherKey = makeEd25519PrivateKey(otherFolder.path(), &error);
    ASSERT_FALSE(otherKey.isEmpty()) << error.toStdString();
    enum class Higher { informationOnly, forged, unlikeItsManifest, unsafe };
    struct Case {
        const char* name;
        Higher higher;
        QString version;
        // Times its archive is fetched.
        qsizetype fetched;
    };
    const QList<Case> cases {
        {"an information-only item", Higher::informationOnly, QStringLiteral("130"), 0},
        {"a manifest signed by another key", Higher::forged, QStringLiteral("122"), 0},
        {"an archive unlike its manifest", Higher::unlikeItsManifest, QStringLiteral("122"), 1},
        {"an archive holding a link", Higher::unsafe, QStringLiteral("122"), 1},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SelfUpdateRig rig(privateKey);
        ASSERT_TRUE(rig.certificate);
        rig.offer(nextBuild, packed(markerBuild(rig.marker, nextBuild)));
        QList<ReleaseArchive::Entry> entries = markerBuild(rig.marker, item.version);
        if (item.higher == Higher::unsafe)
            entries.append({QStringLiteral("share"), {}, false, '2', rig.root.path()});
        const QByteArray higher = packed(entries);
        QByteArray served = higher;
        if (item.higher == Higher::unlikeItsManifest)
            served[served.size() / 2] = char(served[served.size() / 2] ^ 0x20);
        QJsonObject listed = rig.otherItem(item.version, higher, served, item.higher == Higher::forged ? otherKey : privateKey);
        if (item.higher == Higher::informationOnly)
            listed.insert(QStringLiteral("informationOnly"), true);
        rig.otherItems = {listed};
        const QByteArray higherPath = "/releases/" + item.version.toUtf8() + ".tar.gz";
        AppUpdater& updater = rig.start();

        ASSERT_TRUE(rig.runFirstCheck());
        ASSERT_TRUE(updater.ready()) << updater.status().toStdString();
        EXPECT_EQ(updater.status(), text("新版本已准备好，即将更新并重新打开…"));
        EXPECT_TRUE(updater.failureReason().isEmpty()) << updater.failureReason().toStdString();
        EXPECT_TRUE(QFileInfo(rig.installRoot + QStringLiteral("/builds/121/bin/orvane")).isExecutable());
        EXPECT_EQ(rig.builds(), (QStringList {QStringLiteral("120"), nextBuild}));
        EXPECT_EQ(rig.archiveRequests(higherPath), item.fetched);
        EXPECT_EQ(rig.archiveRequests(), 1);
        rig.timers.advance(AppUpdater::countdownLength);
        ASSERT_TRUE(installed(rig, nextBuild));

        // Build 121 runs; the higher item is still listed.
        rig.updater.reset();
        rig.build = nextBuild;
        AppUpdater& next = rig.start();
        ASSERT_TRUE(rig.runFirstCheck());
        EXPECT_FALSE(next.ready());
        EXPECT_EQ(next.status(), text("已是当前可用的最新版本"));
        EXPECT_EQ(rig.archiveRequests(higherPath), item.fetched) << "a refused item fetched again";
        EXPECT_EQ(rig.archiveRequests(), 1);
        EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/121"));
    }
}

// A copy of the new build opened in the relaunch's gap (from the menu, or by the desktop's
// dictation shortcut) already runs when the watched copy starts: the watched copy hands
// over, and the new build stays.
TEST_F(SelfUpdateEndToEnd, AHandOverDuringTheWatchedStartKeepsTheNewBuild)
{
    SelfUpdateRig rig(privateKey);
    ASSERT_TRUE(rig.certificate);
    const QByteArray handsOver = QStringLiteral("#!/bin/sh\necho 'handed-over 121' > \"$ORVANE_UPDATE_STARTED_MARK\"\n"
                                                "echo \"121 $0\" > '%1'\n")
                                     .arg(rig.marker)
                                     .toUtf8();
    rig.offer(nextBuild, packed({{QStringLiteral("bin/"), {}, false, '5', {}},
                                 {QStringLiteral("bin/orvane"), handsOver, true, '0', {}}}));
    AppUpdater& updater = rig.start();
    ASSERT_TRUE(rig.runFirstCheck());
    ASSERT_TRUE(updater.ready()) << updater.status().toStdString();
    rig.timers.advance(AppUpdater::countdownLength);
    ASSERT_TRUE(installed(rig, nextBuild));
    QTest::qWait(300);
    EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/121"));
    EXPECT_FALSE(QFile::exists(rig.installRoot + QStringLiteral("/start-failed")));
    EXPECT_TRUE(TempDataRoot::readFile(rig.marker).isEmpty()) << "the previous build was started";

    // The copy that runs is the new build: it reports the installation, and says nothing of
    // a failed start.
    rig.updater.reset();
    rig.build = nextBuild;
    rig.events.clear();
    rig.toasts.clear();
    AppUpdater& running = rig.start();
    ASSERT_TRUE(waitUntil([&] { return !rig.events.isEmpty(); }, 20s));
    EXPECT_EQ(rig.eventNames(), QStringList {QStringLiteral("installed")});
    EXPECT_TRUE(rig.toasts.isEmpty());
    EXPECT_TRUE(running.failureReason().isEmpty());
}

// Installed at quit, the new build's next starts are the login's, with no relaunch
// watching: two that never run long enough (a crash soon after the login) bring the
// previous build back at the third, which says so once.
TEST_F(SelfUpdateEndToEnd, TwoFailedStartsWithoutAWatcherBringThePreviousBuildBack)
{
    SelfUpdateRig rig(privateKey);
    ASSERT_TRUE(rig.certificate);
    rig.offer(nextBuild, packed(markerBuild(rig.marker, nextBuild)));
    AppUpdater& updater = rig.start();
    ASSERT_TRUE(rig.runFirstCheck());
    ASSERT_TRUE(updater.ready()) << updater.status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.eventNames() == QStringList {QStringLiteral("downloaded")}; }, 20s));
    EXPECT_EQ(updater.shouldTerminate(), AppUpdater::TerminateReply::now);
    EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/121"));
    EXPECT_EQ(InstallStartCounter::counted(rig.installRoot), 0);

    const QString newProgram = rig.installRoot + QStringLiteral("/builds/121/bin/orvane");
    EXPECT_FALSE(InstallStartCounter::countStart(newProgram)) << "the first login";
    EXPECT_FALSE(InstallStartCounter::countStart(newProgram)) << "the second login";
    const std::optional<QString> instead = InstallStartCounter::countStart(newProgram);
    ASSERT_TRUE(instead) << "the third login runs the new build again";
    EXPECT_EQ(*instead, rig.installRoot + QStringLiteral("/current/bin/orvane"));
    EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120"));

    // The previous build's start: it tells the user and the service once, and the failed
    // build is not taken again.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        rig.updater.reset();
        rig.standIn.kill();
        rig.standIn.waitForFinished(5000);
        rig.events.clear();
        rig.toasts.clear();
        AppUpdater& previous = rig.start();
        const auto told = std::count_if(rig.toasts.begin(), rig.toasts.end(), [](const ShownToast& toast) {
            return toast.text == text("新版本无法启动，已回到之前的版本；这个版本不会再次安装。");
        });
        EXPECT_EQ(told, start == 1 ? 1 : 0);
        if (start == 1) {
            ASSERT_TRUE(waitUntil([&] { return !rig.events.isEmpty(); }, 20s));
            QTest::qWait(200);
            EXPECT_EQ(rig.eventNames(), QStringList {QStringLiteral("startup_failed")});
        }
        ASSERT_TRUE(rig.runFirstCheck());
        EXPECT_FALSE(previous.ready());
        EXPECT_EQ(rig.archiveRequests(), 1);
        EXPECT_EQ(rig.builds(), QStringList {QStringLiteral("120")});
        EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/120"));
    }
}
