#include "configuration/L10n.h"
#include "platform/PrivateFiles.h"
#include "platform/linux/LinuxProcessRelauncher.h"
#include "platform/linux/LinuxUpdateEngine.h"
#include "platform/linux/ReleaseArchive.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TestKeys.h"
#include "support/WaitUntil.h"
#include "UpdaterFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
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

// A program that only says it ran: which build, under which name.
QByteArray markerProgram(const QString& marker, const QString& build)
{
    return QStringLiteral("#!/bin/sh\necho \"%1 $0\" > '%2'\n").arg(build, marker).toUtf8();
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
            if (path == "/api/updates/feed")
                return LoopbackHttpReply::json(200, {{"items", QJsonArray {feedItem}}});
            if (path == "/releases/121.tar.gz")
                return archiveReply;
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

    void setManifest(const ReleaseArchive::Manifest& manifest, const QByteArray& key)
    {
        const QByteArray bytes = manifest.toBytes();
        feedItem.insert(QStringLiteral("manifest"), QString::fromLatin1(bytes.toBase64()));
        feedItem.insert(QStringLiteral("manifestSignature"), QString::fromLatin1(ReleaseArchive::sign(bytes, key).toBase64()));
    }

    // Started like the running program: the stand-in runs, the first check is due in 5 s.
    AppUpdater& start(std::chrono::milliseconds stallTimeout = 30s)
    {
        standIn.start(QStringLiteral("sleep"), {QStringLiteral("120")});
        EXPECT_TRUE(standIn.waitForStarted(10000));
        LinuxUpdateEngine::Options options;
        options.installRoot = installRoot;
        options.appBuild = build;
        options.publicKey = publicKey;
        options.tls = certificate->clientConfiguration();
        options.stallTimeout = stallTimeout;
        options.relaunch = [this](const QString& program, QString* error) {
            return relauncher.relaunchAfterExit(standIn.processId(), program, error);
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
    qsizetype archiveRequests() const
    {
        return std::count_if(server->requests().begin(), server->requests().end(),
                             [](const LoopbackHttpRequest& request) { return request.path() == "/releases/121.tar.gz"; });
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
    QList<QJsonObject> events;
    QProcess standIn;
    LinuxProcessRelauncher relauncher;
    int quits = 0;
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

    // Idle and nothing running: the 5 s countdown ends in the installation.
    rig.timers.advance(AppUpdater::installPollInterval + AppUpdater::countdownLength);
    EXPECT_EQ(rig.currentTarget(), QStringLiteral("builds/121"));
    EXPECT_EQ(rig.quits, 1);
    ASSERT_TRUE(rig.standIn.waitForFinished(20000)) << "the running program was not ended";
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
