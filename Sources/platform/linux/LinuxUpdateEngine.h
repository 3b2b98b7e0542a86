#pragma once

#include "platform/ProcessRelauncher.h"
#include "platform/UpdateEngine.h"
#include "platform/linux/ReleaseArchive.h"

#include <QNetworkAccessManager>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSslConfiguration>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFile;
class QNetworkReply;
class QTimer;

// Updates the per-user install tree ("builds/<build>/" and "current", a relative link to
// one): reads the feed, checks the release's signed manifest (its channel, a build equal
// to the offered one and above the running one) before anything is downloaded, downloads
// it into "staging/<build>.part", checks its length and SHA-256 against the manifest
// before a byte is unpacked, unpacks it safely into
// "builds/<build>.partial", renames it to "builds/<build>", and installs by replacing
// "current" atomically. Until that rename every failure leaves "current" as it was.
// The highest installable item that passes every check is taken, also below an item that
// only announces a build; an archive refused once downloaded passes to the next item in
// the same cycle. Refused items and builds that did not start are remembered in
// "refused.json" and skipped while the feed lists them. The
// relaunch watches the new build's first start: one that does not mark itself started in
// time, or ends before it has run a while, is replaced by the previous build again and
// named in "start-failed", which the next start reads. The starts of a swapped-in build
// are counted too (InstallStartCounter), for the starts no relaunch watches.
class LinuxUpdateEngine final : public QObject, public UpdateEngine {
    Q_OBJECT
public:
    struct Options {
        QString installRoot;
        // The build now running; only a higher decimal build is offered.
        QString appBuild;
        // The 32 raw bytes of the release key.
        QByteArray publicKey;
        // Tests add their own certificate authority; verification is never switched off.
        std::optional<QSslConfiguration> tls;
        std::chrono::milliseconds feedTimeout {20000};
        std::chrono::milliseconds stallTimeout {30000};
        std::chrono::milliseconds downloadTimeout {30 * 60 * 1000};
        qint64 maximumFeedBytes = 1 << 20;
        qint64 maximumArchiveBytes = qint64(512) << 20;
        // Starts the installed program once this process has ended, watching its first
        // start as `firstStart` says; false with `error` when it cannot.
        std::function<bool(const QString& program, const ProcessRelauncher::FirstStart& firstStart, QString* error)>
            relaunch;
        // How long a new build's first start may take to mark itself started.
        std::chrono::seconds firstStartLimit {60};
        // How long it must run after its mark to count as good.
        std::chrono::seconds firstStartHealthyWindow {30};
        // The program's orderly quit.
        std::function<void()> quit;
    };

    explicit LinuxUpdateEngine(Options options, QObject* parent = nullptr);
    ~LinuxUpdateEngine() override;

    bool start(Driver& driver, QString* error) override;
    bool canCheckNow() const override { return m_driver && !m_running; }
    void checkNow() override;
    void installAtQuit() override;

    // "<root>/current/bin/orvane"
    QString currentProgram() const;
    // Where a new build's first start marks itself: "<root>/staging/<build>.started".
    QString startedMark(const QString& version) const;

private:
    struct Item {
        QString version;
        QUrl url;
        qint64 length = 0;
        QByteArray manifest;
        QByteArray manifestSignature;
        bool informationOnly = false;
        // Names this item among refused ones: its build, manifest and signature.
        QString key() const;
    };

    // Removes from "builds/" the builds older than the one before the running build
    // (unless "current" names one), and every partial piece in "builds/" and "staging/".
    static void tidy(const QString& root, const QString& running);
    void feedArrived();
    // Offers the highest remaining candidate that passes every check, or ends the cycle.
    void offerNext();
    void noteRefusal(int code, const QString& why);
    // The downloaded archive is not the one its manifest names: remembered, and the next
    // candidate is offered in the same cycle.
    void refuseDownloaded(int code, const QString& why);
    void answerOffer(Choice choice);
    void startDownload();
    void downloadData();
    void downloadFinished();
    void verifyAndUnpack();
    void unpacked(int code, const QString& detail);
    void ready();
    void answerReady(Choice choice);
    void relaunchNow();
    bool swapCurrent(QString* error);
    // Replaces "current" atomically by a link to `target` (relative to the root).
    bool pointCurrentAt(const QString& target, QString* error);
    void cancel();
    void abort(int code, const QString& reason);
    void finish(bool withError);
    void dropDownload();
    QNetworkRequest request(const QUrl& url) const;
    QString buildPath(const QString& version) const;
    // The refusal of an item that is not information only; empty when it passes.
    QString refusal(const Item& item, std::optional<ReleaseArchive::Manifest>* manifest) const;
    QJsonObject memory() const;
    void remember(const QString& key, const QString& reason);
    // Reads the builds the relaunch found not starting, remembers and reports them.
    void readStartFailures();
    bool isStaged(const QString& version) const;

    Options m_options;
    Driver* m_driver = nullptr;
    QNetworkAccessManager m_network;
    bool m_running = false;
    quint64 m_cycle = 0;
    std::optional<Item> m_item;
    // This cycle's feed items above the running build, highest first, and the next to try.
    std::vector<Item> m_candidates;
    std::size_t m_nextCandidate = 0;
    // The highest information-only item passed over; offered when nothing installable is.
    std::optional<Item> m_informationOnly;
    QStringList m_refusals;
    int m_refusalCode = 0;
    // Names the reply last handed out: an earlier offer's reply does nothing.
    quint64 m_replySerial = 0;
    // The verified manifest of the item being installed.
    std::optional<ReleaseArchive::Manifest> m_manifest;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QFile> m_part;
    qint64 m_received = 0;
    std::unique_ptr<QTimer> m_stall;
    std::unique_ptr<QTimer> m_overall;
    bool m_replied = false;
    // A verified build waits for installation.
    std::optional<QString> m_readyBuild;
    // What "current" named before the last swap: a failed relaunch goes back to it once.
    QString m_previousTarget;
    // The build the last swap installed.
    QString m_installedBuild;
};
