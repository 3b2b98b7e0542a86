/*
 * Drives one update cycle as a chain of callbacks on the engine's thread: feed, offer, download,
 * verification and unpacking, ready question, swap, relaunch. Each stage hands over to the next or
 * ends through finish(), directly or by way of abort() or cancel(). Closures given to the driver
 * and to workers carry the value of m_cycle, which finish() raises, so late ones from an ended
 * cycle do nothing. Hashing and unpacking run on worker threads that get copies and touch no
 * members. start() must succeed before checkNow() does anything.
 */
#include "platform/linux/LinuxUpdateEngine.h"

#include "platform/PlatformLog.h"
#include "platform/PrivateFiles.h"
#include "platform/ServiceRequest.h"
#include "platform/linux/InstallStartCounter.h"
#include "platform/linux/InstallTree.h"
#include "platform/linux/ReleaseArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The feed could not be read or named no usable release.
constexpr int feedFailed = 1002;

// Keys in "refused.json" starting with this name a build that did not start; keys starting with
// "item " name one refused feed item. The prefix decides in feedArrived() how long an entry is
// kept.
const QString buildPrefix = QStringLiteral("build ");

// Build numbers are compared as integers, so "99" is below "100", while paths and keys keep the
// text as given. Anything else, such as "1.2", "-3" or an empty string, gives nullopt.
std::optional<qint64> buildNumber(const QString& text)
{
    // Eighteen digits stay below the qint64 limit of about 9.2e18, so the conversion below cannot
    // overflow.
    static const QRegularExpression decimal(QStringLiteral(R"(^\d{1,18}$)"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

// Makes only the last path component; the parent must exist already. An existing folder counts as
// success, so callers can run this before every use.
bool makePrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0)
        return true;
    struct stat info {};
    // errno is tested first because lstat may overwrite it. lstat does not follow links, so a
    // symbolic link to a folder is turned down.
    return errno == EEXIST && ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void removeTree(const QString& path)
{
    ReleaseArchive::removeTree(QFile::encodeName(path));
}

// A rename is an entry in the parent folder; syncing that folder makes the rename itself survive a
// power loss. A failure is ignored, since the rename has already taken effect.
void syncFolder(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Runs `work` on a thread of its own and hands its result to `done` on `context`'s thread.
void onWorker(QObject* context, std::function<int()> work, std::function<void(int)> done)
{
    // Shared by both closures. The worker writes it before finished is emitted and `done` reads it
    // afterwards, so no lock is needed.
    auto result = std::make_shared<int>(0);
    QThread* thread = QThread::create([work = std::move(work), result] { *result = work(); });
    QObject::connect(thread, &QThread::finished, context, [thread, result, done = std::move(done)] {
        thread->deleteLater();
        done(*result);
    });
    // If `context` is destroyed first, the connection above goes with it and `done` never runs;
    // this one still frees the thread object. Calling deleteLater twice is harmless.
    QObject::connect(thread, &QThread::finished, thread, [thread] { thread->deleteLater(); });
    thread->start();
}

} // namespace

LinuxUpdateEngine::LinuxUpdateEngine(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    ServiceRequest::isolate(m_network);
}

LinuxUpdateEngine::~LinuxUpdateEngine()
{
    if (m_reply)
        m_reply->abort();
}

// On failure m_driver stays null, so canCheckNow() stays false and checkNow() returns at once.
bool LinuxUpdateEngine::start(Driver& driver, QString* error)
{
    if (m_options.publicKey.size() != 32 || !QFileInfo(m_options.installRoot).isDir()) {
        if (error)
            *error = QStringLiteral("no release key or install tree");
        return false;
    }
    // Must be set before readStartFailures(), which reports each failed build through the driver.
    m_driver = &driver;
    // This build has started: what an earlier update left behind goes, before any cycle
    // could write there again.
    tidy(m_options.installRoot, m_options.appBuild);
    readStartFailures();
    return true;
}

// Takes the record once: it is deleted straight after reading, even when it could not be read, so
// a failure is reported at one start and not again at the next. What lasts is the entry in
// "refused.json".
void LinuxUpdateEngine::readStartFailures()
{
    const QString record = InstallTree::startFailedRecord(m_options.installRoot);
    const std::optional<QByteArray> bytes = PrivateFiles::readRegularFile(record, 4096);
    ::unlink(QFile::encodeName(record).constData());
    if (!bytes)
        return;
    QStringList failed;
    for (const QByteArray& line : bytes->split('\n')) {
        const QString version = QString::fromLatin1(line.trimmed());
        // Lines that are not build numbers are dropped, which also keeps them out of the paths
        // built below. A build listed twice is reported once.
        if (buildNumber(version) && !failed.contains(version))
            failed.append(version);
    }
    std::error_code readError;
    const QString current = QString::fromStdString(
        std::filesystem::read_symlink(QFile::encodeName(m_options.installRoot + QStringLiteral("/current")).toStdString(), readError)
            .string());
    for (const QString& version : failed) {
        // The "build " key blocks every feed item of this build, whatever its manifest; an "item "
        // key blocks just one manifest and signature.
        remember(buildPrefix + version, QStringLiteral("did not start"));
        // Never taken again: its files only take room.
        if (current != QStringLiteral("builds/") + version)
            removeTree(buildPath(version));
        m_driver->startFailed(version);
    }
}

// A file that is missing, unreadable or not a JSON object gives an empty object, which means that
// nothing is remembered as refused.
QJsonObject LinuxUpdateEngine::memory() const
{
    const std::optional<QByteArray> bytes
        = PrivateFiles::readRegularFile(m_options.installRoot + QStringLiteral("/refused.json"), 1 << 20);
    return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
}

// Reads, changes and rewrites the whole file, so entries under other keys survive; a second reason
// for the same key replaces the first.
void LinuxUpdateEngine::remember(const QString& key, const QString& reason)
{
    QJsonObject remembered = memory();
    remembered.insert(key, reason);
    PrivateFiles::writeAtomically(m_options.installRoot + QStringLiteral("/refused.json"),
                                  QJsonDocument(remembered).toJson(QJsonDocument::Indented));
}

QString LinuxUpdateEngine::Item::key() const
{
    // The first 16 hex digits stand for 8 bytes of the digest. A release signed anew under the
    // same build number gets another key and is tried again; a changed url or length alone leaves
    // the key as it was.
    const QByteArray digest = ReleaseArchive::sha256(manifest + manifestSignature).toHex().left(16);
    return QStringLiteral("item %1 %2").arg(version, QString::fromLatin1(digest));
}

void LinuxUpdateEngine::tidy(const QString& root, const QString& running)
{
    const QByteArray base = QFile::encodeName(root);
    ::unlink((base + "/current.new").constData());
    // The running build's own started mark stays: the relaunch watching this start takes it.
    for (const QString& name : QDir(root + QStringLiteral("/staging"))
                                   .entryList({QStringLiteral("*.part"), QStringLiteral("*.started")}, QDir::Files | QDir::Hidden)) {
        // Other builds' marks go, so an old mark cannot pass for a new start of the same build.
        if (name != running + QStringLiteral(".started"))
            removeTree(root + QStringLiteral("/staging/") + name);
    }
    // Kept: the running build, the one before it, newer ones and whatever "current" names.
    std::error_code error;
    const QString current = QString::fromStdString(
        std::filesystem::read_symlink(std::filesystem::path((base + "/current").toStdString()), error).string());
    const QStringList builds = QDir(root + QStringLiteral("/builds")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // A running build without a number gives nothing to compare with, so "builds/" is left alone;
    // the staging clean-up above has been done by then.
    const std::optional<qint64> runningNumber = buildNumber(running);
    if (!runningNumber)
        return;
    std::optional<qint64> before;
    for (const QString& name : builds) {
        const std::optional<qint64> number = buildNumber(name);
        // Finds the highest build below the running one. With 120 running and 100, 110,
        // 115.partial and 130 present, this gives 110; "115.partial" is no number and is passed
        // over. The loop below then removes 100 and 115.partial.
        if (number && *number < *runningNumber && (!before || *number > *before))
            before = number;
    }
    for (const QString& name : builds) {
        const std::optional<qint64> number = buildNumber(name);
        const bool partial = name.endsWith(QLatin1String(".partial"));
        // Newer builds stay too: one may be staged for installation.
        if (!partial && (!number || *number >= *runningNumber || number == before || current == QStringLiteral("builds/") + name))
            continue;
        removeTree(root + QStringLiteral("/builds/") + name);
    }
}

QString LinuxUpdateEngine::currentProgram() const
{
    // Goes through the "current" link, so the path names whichever build is installed when it is
    // started, not the one running now.
    return m_options.installRoot + QStringLiteral("/current/bin/orvane");
}

QString LinuxUpdateEngine::startedMark(const QString& version) const
{
    return m_options.installRoot + QStringLiteral("/staging/") + version + QStringLiteral(".started");
}

QString LinuxUpdateEngine::buildPath(const QString& version) const
{
    return m_options.installRoot + QStringLiteral("/builds/") + version;
}

// A build gets its final name only by the rename at the end of unpacking, so a folder found here
// is a whole one, not an unpack that was cut short.
bool LinuxUpdateEngine::isStaged(const QString& version) const
{
    const QFileInfo program(buildPath(version) + QStringLiteral("/bin/orvane"));
    // isDir() follows links, hence the separate test that the build folder is not itself a
    // symbolic link.
    return QFileInfo(buildPath(version)).isDir() && !QFileInfo(buildPath(version)).isSymLink() && program.isFile()
        && program.isExecutable();
}

QNetworkRequest LinuxUpdateEngine::request(const QUrl& url) const
{
    QNetworkRequest request = ServiceRequest::make(url);
    if (m_options.tls)
        request.setSslConfiguration(*m_options.tls);
    return request;
}

void LinuxUpdateEngine::checkNow()
{
    if (!canCheckNow())
        return;
    // Set before the first possible abort(), which does nothing while no cycle runs; a refused
    // check thus still reaches the driver as aborted and cycleFinished.
    m_running = true;
    ++m_cycle;
    m_item.reset();
    const std::optional<QString> feed = m_driver->feedURL();
    if (!m_driver->mayCheck() || !feed) {
        abort(checkRefused, QStringLiteral("refused"));
        return;
    }
    const QUrl url(*feed);
    if (url.scheme() != QLatin1String("https")) {
        abort(feedFailed, QStringLiteral("feed scheme"));
        return;
    }
    // The driver may keep this closure beyond the cycle; the comparison stops an old one from
    // cancelling a later check.
    m_driver->checkBegan([this, cycle = m_cycle] {
        if (cycle == m_cycle)
            cancel();
    });
    QNetworkRequest feedRequest = request(url);
    feedRequest.setTransferTimeout(int(m_options.feedTimeout.count()));
    m_reply = m_network.get(feedRequest);
    // The transfer time-out restarts with every byte: a peer dripping bytes is ended by
    // this deadline for the whole feed.
    m_overall = std::make_unique<QTimer>();
    m_overall->setSingleShot(true);
    connect(m_overall.get(), &QTimer::timeout, this, [this] { abort(feedFailed, QStringLiteral("feed deadline")); });
    m_overall->start(m_options.feedTimeout);
    // Counts what really arrives, so it holds without a declared size too. abort() makes the reply
    // emit finished with an error, and feedArrived() then ends the cycle with feedFailed.
    connect(m_reply, &QNetworkReply::downloadProgress, m_reply, [reply = m_reply, this](qint64 received, qint64) {
        if (received > m_options.maximumFeedBytes)
            reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, &LinuxUpdateEngine::feedArrived);
}

void LinuxUpdateEngine::feedArrived()
{
    QNetworkReply* reply = m_reply;
    if (!reply || !m_running)
        return;
    reply->deleteLater();
    // Cleared before anything below can end the cycle, so dropDownload() does not abort a reply
    // that is already finished.
    m_reply.clear();
    m_overall.reset();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        abort(feedFailed, QStringLiteral("feed status=%1 error=%2").arg(status).arg(int(reply->error())));
        return;
    }
    // A body that does not parse, or has no "items" array, gives an empty list; the cycle then
    // ends with noUpdate.
    const QJsonArray items = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("items")).toArray();
    // A running build that is not a number counts as 0, so any feed build from 1 up is a
    // candidate.
    const qint64 running = buildNumber(m_options.appBuild).value_or(0);
    const auto base64 = [](const QJsonValue& value) {
        // One bad character makes the whole value empty instead of decoding the rest around it.
        return QByteArray::fromBase64(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    };
    std::vector<std::pair<qint64, Item>> candidates;
    QSet<QString> listed;
    for (const QJsonValue& value : items) {
        const QJsonObject object = value.toObject();
        Item item;
        item.version = object.value(QStringLiteral("version")).toString();
        item.url = QUrl(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        // A missing or non-integer length becomes -1 and is dropped by the test for values up to 0
        // below.
        item.length = object.value(QStringLiteral("length")).toInteger(-1);
        item.manifest = base64(object.value(QStringLiteral("manifest")));
        item.manifestSignature = base64(object.value(QStringLiteral("manifestSignature")));
        item.informationOnly = object.value(QStringLiteral("informationOnly")).toBool(false);
        const std::optional<qint64> number = buildNumber(item.version);
        if (!number || *number <= running)
            continue;
        // Information-only items skip these tests because answerOffer() never downloads them.
        if (!item.informationOnly
            && (item.url.scheme() != QLatin1String("https") || item.length <= 0
                || item.length > m_options.maximumArchiveBytes))
            continue;
        // Must come before the move on the next line, which empties the fields the key is made
        // from.
        listed.insert(item.key());
        candidates.emplace_back(*number, std::move(item));
    }
    // Stable, so items with the same build number are tried in the order of the feed.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& left, const auto& right) { return left.first > right.first; });

    // Remembered: builds that did not start, while they are newer than this one, and
    // refused items while the feed still lists them.
    const QJsonObject before = memory();
    QJsonObject remembered;
    for (auto entry = before.begin(); entry != before.end(); ++entry) {
        // With 120 running, "build 115" is dropped and "build 130" is kept even if the feed no
        // longer lists it. A "build " key without a valid number counts as 0 and is dropped.
        const bool keep = entry.key().startsWith(buildPrefix)
            ? buildNumber(entry.key().mid(buildPrefix.size())).value_or(0) > running
            : listed.contains(entry.key());
        if (keep)
            remembered.insert(entry.key(), entry.value());
    }
    if (remembered != before)
        PrivateFiles::writeAtomically(m_options.installRoot + QStringLiteral("/refused.json"),
                                      QJsonDocument(remembered).toJson(QJsonDocument::Indented));

    m_candidates.clear();
    for (auto& candidate : candidates)
        m_candidates.push_back(std::move(candidate.second));
    m_nextCandidate = 0;
    m_refusals.clear();
    m_refusalCode = 0;
    m_informationOnly.reset();
    offerNext();
}

// Called again after a downloaded archive was refused: m_nextCandidate keeps its place, so each
// candidate is looked at once per cycle.
void LinuxUpdateEngine::offerNext()
{
    // The highest item that passes every check: a refused one never hides a lower genuine
    // one, and one only announced never hides a lower installable one.
    const QJsonObject remembered = memory();
    std::optional<Item> best;
    m_manifest.reset();
    while (m_nextCandidate < m_candidates.size()) {
        const Item& item = m_candidates[m_nextCandidate++];
        if (remembered.contains(buildPrefix + item.version)) {
            m_driver->skipped(item.version, QStringLiteral("did not start before"));
            continue;
        }
        if (item.informationOnly) {
            if (!m_informationOnly) {
                m_informationOnly = item;
                m_driver->skipped(item.version, QStringLiteral("information only"));
            }
            continue;
        }
        // A refusal from an earlier cycle is reported but not added to m_refusals, so it does not
        // turn this cycle into a failure.
        if (remembered.contains(item.key())) {
            m_driver->skipped(item.version, QStringLiteral("refused before: ") + remembered.value(item.key()).toString());
            continue;
        }
        std::optional<ReleaseArchive::Manifest> manifest;
        const QString why = refusal(item, &manifest);
        if (!why.isEmpty()) {
            remember(item.key(), why);
            noteRefusal(archiveRefused, why);
            m_driver->skipped(item.version, why);
            continue;
        }
        best = item;
        m_manifest = manifest;
        break;
    }
    // Nothing installable: a refusal is a failure the user hears of; otherwise the
    // announcement is offered as what it is.
    if (!best && m_refusals.isEmpty())
        best = m_informationOnly;
    // Say 130 is refused now, 128 is information only and nothing else is left: the cycle ends
    // with the refusal's code. In the next cycle 130 is skipped from memory, m_refusals stays
    // empty and 128 is offered.
    if (!best) {
        if (m_refusals.isEmpty())
            abort(noUpdate, QStringLiteral("none"));
        else
            abort(m_refusalCode, m_refusals.join(QStringLiteral("; ")));
        return;
    }
    // Set before the driver is called, as it may answer from inside offered() and answerOffer()
    // reads m_item.
    m_item = best;
    m_replied = false;
    m_driver->offered({best->version, best->informationOnly, isStaged(best->version)},
                      [this, cycle = m_cycle, serial = ++m_replySerial](Choice choice) {
                          // Drops answers from an ended cycle, answers to an earlier question of
                          // this cycle, second answers and answers after the cycle stopped.
                          if (cycle != m_cycle || serial != m_replySerial || m_replied || !m_running)
                              return;
                          m_replied = true;
                          answerOffer(choice);
                      });
}

void LinuxUpdateEngine::noteRefusal(int code, const QString& why)
{
    // The code of the first refusal stands, which belongs to the highest refused build; the
    // reasons of all of them are joined for the report.
    if (m_refusals.isEmpty())
        m_refusalCode = code;
    m_refusals.append(why);
}

void LinuxUpdateEngine::refuseDownloaded(int code, const QString& why)
{
    // The same item would fail the same way again; the next one below is tried at once.
    remember(m_item->key(), why);
    // Deletes the ".part" file and ends any transfer before offerNext() replaces m_item and may
    // start another download.
    dropDownload();
    removeTree(buildPath(m_item->version) + QStringLiteral(".partial"));
    noteRefusal(code, QStringLiteral("%1 offered=%2").arg(why, m_item->version));
    m_driver->skipped(m_item->version, why);
    offerNext();
}

QString LinuxUpdateEngine::refusal(const Item& item, std::optional<ReleaseArchive::Manifest>* manifest) const
{
    // The number on the feed is only a claim: the signed manifest says which build the
    // archive holds, for which channel, and how long it is.
    *manifest = ReleaseArchive::readManifest(item.manifest, item.manifestSignature, m_options.publicKey);
    const qint64 running = buildNumber(m_options.appBuild).value_or(0);
    const QString channel = m_driver->channel();
    // Must come first: the tests below dereference the manifest.
    if (!*manifest)
        return QStringLiteral("manifest unsigned offered=%1").arg(item.version);
    // Compares text, not numbers, so "0130" and "130" count as different builds.
    if ((*manifest)->build != item.version)
        return QStringLiteral("manifest build=%1 offered=%2").arg((*manifest)->build, item.version);
    if (buildNumber((*manifest)->build).value_or(0) <= running)
        return QStringLiteral("manifest build=%1 running=%2").arg((*manifest)->build, m_options.appBuild);
    // An empty channel from the driver accepts a manifest of any channel.
    if (!channel.isEmpty() && (*manifest)->channel != channel)
        return QStringLiteral("manifest channel=%1 expected=%2").arg((*manifest)->channel, channel);
    // From here on the feed's length equals the signed one, so the byte limit in downloadData() is
    // the signed length.
    if ((*manifest)->length != item.length)
        return QStringLiteral("manifest length=%1 offered=%2").arg((*manifest)->length).arg(item.length);
    return {};
}

void LinuxUpdateEngine::answerOffer(Choice choice)
{
    // An install answer to an information-only item just ends the cycle, without an error.
    if (choice != Choice::install || m_item->informationOnly) {
        finish(false);
        return;
    }
    // The driver answered a staged build as a ready one: its install answer installs.
    if (isStaged(m_item->version)) {
        m_readyBuild = m_item->version;
        answerReady(Choice::install);
        return;
    }
    startDownload();
}

void LinuxUpdateEngine::startDownload()
{
    m_driver->willDownload(m_item->version, m_item->url);
    const QString staging = m_options.installRoot + QStringLiteral("/staging");
    if (!makePrivateFolder(staging)) {
        abort(downloadFailed, QStringLiteral("staging"));
        return;
    }
    m_part = std::make_unique<QFile>(staging + QLatin1Char('/') + m_item->version + QStringLiteral(".part"));
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner)) {
        abort(downloadFailed, QStringLiteral("part file"));
        return;
    }
    // The mode given to open() applies only to a file it creates; this also narrows one left from
    // an earlier try.
    m_part->setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    m_received = 0;
    m_reply = m_network.get(request(m_item->url));
    connect(m_reply, &QNetworkReply::readyRead, this, &LinuxUpdateEngine::downloadData);
    connect(m_reply, &QNetworkReply::finished, this, &LinuxUpdateEngine::downloadFinished);
    // Two limits: this timer restarts with each block of data and catches a silent peer, while
    // m_overall below is never restarted and catches one that is merely slow.
    m_stall = std::make_unique<QTimer>();
    m_stall->setSingleShot(true);
    connect(m_stall.get(), &QTimer::timeout, this, [this] { abort(downloadFailed, QStringLiteral("stalled")); });
    m_stall->start(m_options.stallTimeout);
    m_overall = std::make_unique<QTimer>();
    m_overall->setSingleShot(true);
    connect(m_overall.get(), &QTimer::timeout, this, [this] { abort(downloadFailed, QStringLiteral("too slow")); });
    m_overall->start(m_options.downloadTimeout);
    m_driver->downloadBegan([this, cycle = m_cycle] {
        if (cycle == m_cycle)
            cancel();
    });
}

void LinuxUpdateEngine::downloadData()
{
    if (!m_reply || !m_part)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested before anything is written, so the body of an error page never gets into the part
    // file.
    if (status != 200) {
        abort(downloadFailed, QStringLiteral("status=%1").arg(status));
        return;
    }
    const QByteArray data = m_reply->readAll();
    m_received += data.size();
    // The length is tested before the write, so the file never grows past the expected size. A
    // short write, as on a full disk, ends the cycle the same way.
    if (m_received > m_item->length || m_part->write(data) != data.size()) {
        abort(downloadFailed, QStringLiteral("length"));
        return;
    }
    m_stall->start(m_options.stallTimeout);
}

void LinuxUpdateEngine::downloadFinished()
{
    if (!m_reply || !m_running)
        return;
    // Fetches bytes still waiting in the reply. This call can abort the cycle, which clears
    // m_reply, hence the second test.
    downloadData();
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply.clear();
    reply->deleteLater();
    m_stall.reset();
    m_overall.reset();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // flush() is part of the test because buffered writes may fail only at this point.
    if (reply->error() != QNetworkReply::NoError || status != 200 || m_received != m_item->length
        || !m_part->flush()) {
        abort(downloadFailed, QStringLiteral("incomplete received=%1 length=%2 status=%3 error=%4")
                                  .arg(m_received)
                                  .arg(m_item->length)
                                  .arg(status)
                                  .arg(int(reply->error())));
        return;
    }
    // The worker reads the file by name, so it has to be closed first. m_part itself is kept, so
    // that dropDownload() can still delete the file.
    m_part->close();
    verifyAndUnpack();
}

void LinuxUpdateEngine::verifyAndUnpack()
{
    const QString part = m_part->fileName();
    // Copied, because a cancel and a new check may reset m_manifest while the worker is still
    // hashing.
    const ReleaseArchive::Manifest manifest = *m_manifest;
    const quint64 cycle = m_cycle;
    onWorker(
        this,
        [part, manifest]() -> int {
            // The cheap test goes first: a file of the wrong size is not hashed.
            if (QFileInfo(part).size() != manifest.length)
                return signatureFailed;
            const QByteArray digest = ReleaseArchive::sha256OfFile(part);
            if (digest.isEmpty())
                return installWriteFailed;
            return digest == manifest.sha256 ? 0 : signatureFailed;
        },
        [this, cycle, part](int code) {
            if (cycle != m_cycle || !m_running)
                return;
            // A wrong digest is the archive's fault: the item is remembered and the next candidate
            // is tried. An unreadable file is a local fault: the cycle ends and the item may be
            // tried again later.
            if (code == signatureFailed) {
                refuseDownloaded(code, QStringLiteral("digest"));
                return;
            }
            if (code != 0) {
                abort(code, QStringLiteral("read staging"));
                return;
            }
            m_driver->extractionBegan();
            const QString target = buildPath(m_item->version);
            const QString partial = target + QStringLiteral(".partial");
            auto detail = std::make_shared<QString>();
            onWorker(
                this,
                [part, target, partial, detail]() -> int {
                    if (!makePrivateFolder(QFileInfo(target).path())) {
                        *detail = QStringLiteral("builds folder");
                        return installWriteFailed;
                    }
                    // A stopped attempt may have left this folder behind; old files must not mix
                    // with the new ones.
                    removeTree(partial);
                    // Refused content is remembered against the item, while a failed write is not,
                    // so freeing disk space is enough for a later check to succeed.
                    switch (ReleaseArchive::unpack(part, partial, {}, detail.get())) {
                    case ReleaseArchive::UnpackResult::refused:
                        return archiveRefused;
                    case ReleaseArchive::UnpackResult::writeFailed:
                        return installWriteFailed;
                    case ReleaseArchive::UnpackResult::ok:
                        break;
                    }
                    // rename() cannot replace a folder that has files in it, so an incomplete
                    // build under this name has to go first.
                    removeTree(target);
                    // Both names are in the same folder, so the step is atomic: the build appears
                    // whole under its final name or not at all.
                    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
                        *detail = QStringLiteral("rename errno=%1").arg(errno);
                        removeTree(partial);
                        return installWriteFailed;
                    }
                    syncFolder(QFile::encodeName(QFileInfo(target).path()));
                    return 0;
                },
                [this, cycle, detail](int code) { unpacked(cycle == m_cycle ? code : -1, *detail); });
        });
}

void LinuxUpdateEngine::unpacked(int code, const QString& detail)
{
    if (code < 0 || !m_running)
        return;
    // The archive is of no more use whatever the outcome, so the ".part" file goes before the code
    // is looked at.
    dropDownload();
    if (code == archiveRefused) {
        refuseDownloaded(code, QStringLiteral("unpack ") + detail);
        return;
    }
    if (code != 0) {
        abort(code, QStringLiteral("unpack ") + detail);
        return;
    }
    ready();
}

void LinuxUpdateEngine::ready()
{
    // Set before the question is asked and kept by finish(), so a build the user puts off is still
    // installed by installAtQuit().
    m_readyBuild = m_item->version;
    m_replied = false;
    m_driver->readyToInstall([this, cycle = m_cycle, serial = ++m_replySerial](Choice choice) {
        if (cycle != m_cycle || serial != m_replySerial || m_replied || !m_running)
            return;
        m_replied = true;
        answerReady(choice);
    });
}

void LinuxUpdateEngine::answerReady(Choice choice)
{
    if (choice != Choice::install) {
        finish(false);
        return;
    }
    QString error;
    if (!swapCurrent(&error)) {
        abort(installSwapFailed, error);
        return;
    }
    // Without this, installAtQuit() would swap again and record the new build as its own
    // predecessor, losing the target to roll back to.
    m_readyBuild.reset();
    // While the driver holds the relaunch back, m_running stays true, so no new check can begin
    // between swap and relaunch.
    const bool postponed = m_driver->postponeRelaunch([this, cycle = m_cycle] {
        if (cycle == m_cycle && m_running)
            relaunchNow();
    });
    if (!postponed)
        relaunchNow();
}

void LinuxUpdateEngine::relaunchNow()
{
    ProcessRelauncher::FirstStart firstStart;
    firstStart.installRoot = m_options.installRoot;
    firstStart.build = m_installedBuild;
    firstStart.previousTarget = m_previousTarget;
    // Without a place for the mark the start cannot be watched.
    if (makePrivateFolder(m_options.installRoot + QStringLiteral("/staging")))
        firstStart.startedMark = startedMark(m_installedBuild);
    firstStart.failureRecord = InstallTree::startFailedRecord(m_options.installRoot);
    firstStart.limit = m_options.firstStartLimit;
    firstStart.healthyWindow = m_options.firstStartHealthyWindow;
    QString error;
    // A missing relaunch function is handled like a failed one: the new build is remembered as not
    // starting and "current" goes back.
    if (!m_options.relaunch || !m_options.relaunch(currentProgram(), firstStart, &error)) {
        remember(buildPrefix + m_installedBuild, QStringLiteral("relaunch failed"));
        // The running build stays the installed one; once, without trying again.
        QString reason = QStringLiteral("relaunch failed: ") + error;
        // Empty when "current" could not be read before the swap; there is then nothing to go back
        // to and the new build stays installed.
        if (!m_previousTarget.isEmpty()) {
            const bool rolledBack = pointCurrentAt(m_previousTarget, nullptr);
            // Only after a successful rollback: otherwise the new build is still the one that
            // "current" names, and its starts must go on being counted.
            if (rolledBack)
                InstallStartCounter::disarm(m_options.installRoot);
            reason += rolledBack ? QStringLiteral("; rolled back to ") + m_previousTarget
                                 : QStringLiteral("; rollback to %1 failed").arg(m_previousTarget);
            m_previousTarget.clear();
        }
        abort(relaunchFailed, reason);
        return;
    }
    // Comes before quit, so the driver hears the end of the cycle while the program is still fully
    // running.
    finish(false);
    if (m_options.quit)
        m_options.quit();
}

// `error` must not be null here. The staged build is tested again because time may have passed
// since it was unpacked, above all when this runs at quit.
bool LinuxUpdateEngine::swapCurrent(QString* error)
{
    const QString version = m_readyBuild.value_or(QString());
    if (version.isEmpty() || !isStaged(version)) {
        *error = QStringLiteral("nothing staged");
        return false;
    }
    std::error_code readError;
    // Has to be read before pointCurrentAt() replaces the link; afterwards the old target is known
    // nowhere else.
    const auto before = std::filesystem::read_symlink(
        std::filesystem::path(QFile::encodeName(m_options.installRoot + QStringLiteral("/current")).toStdString()), readError);
    m_previousTarget = readError ? QString() : QString::fromStdString(before.string());
    m_installedBuild = version;
    if (!pointCurrentAt(QStringLiteral("builds/") + version, error))
        return false;
    // Starts that no relaunch watches (the next login after an install at quit) are counted.
    QString armError;
    // A failure here is only logged: the swap has already happened and stands, just without
    // counted starts.
    if (!InstallStartCounter::arm(m_options.installRoot, version, m_previousTarget, &armError))
        PlatformLog::log([&] { return QStringLiteral("appUpdate startCounter armFailed build=%1 error=%2").arg(version, armError); });
    return true;
}

bool LinuxUpdateEngine::pointCurrentAt(const QString& target, QString* error)
{
    return InstallTree::pointCurrentAt(m_options.installRoot, target, error);
}

// Swaps without starting anything; the new build runs at the next ordinary start. Does nothing
// unless a build reached ready() or a staged one was accepted and has not been swapped in yet.
void LinuxUpdateEngine::installAtQuit()
{
    QString error;
    if (m_readyBuild && swapCurrent(&error))
        m_readyBuild.reset();
}

// Ends the cycle without an error and without calling aborted(). A ".partial" folder may remain;
// the next unpack of that build or tidy() at the next start removes it.
void LinuxUpdateEngine::cancel()
{
    if (!m_running)
        return;
    dropDownload();
    finish(false);
}

void LinuxUpdateEngine::dropDownload()
{
    m_stall.reset();
    m_overall.reset();
    if (m_reply) {
        // abort() emits finished at once. Clearing m_reply and disconnecting first keeps
        // feedArrived() and downloadFinished() from running in the middle of this clean-up.
        QNetworkReply* reply = m_reply;
        m_reply.clear();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_part) {
        m_part->close();
        m_part->remove();
        m_part.reset();
    }
}

void LinuxUpdateEngine::abort(int code, const QString& reason)
{
    if (!m_running)
        return;
    dropDownload();
    // No item is chosen yet while the feed is being read, so there is no folder to remove.
    if (m_item)
        removeTree(buildPath(m_item->version) + QStringLiteral(".partial"));
    m_driver->aborted(code, reason);
    finish(true);
}

// The one way out of a cycle. The test makes a second call harmless, so the driver gets
// cycleFinished once per cycle.
void LinuxUpdateEngine::finish(bool withError)
{
    if (!m_running)
        return;
    // The state is settled before the driver is told, so it may call checkNow() from inside
    // cycleFinished().
    m_running = false;
    ++m_cycle;
    dropDownload();
    m_driver->cycleFinished(withError);
}
