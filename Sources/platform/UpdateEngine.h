#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The machinery that reads an update feed, downloads, verifies, stages and installs a
// build and relaunches the program. It has no schedule and no interface of its own: it
// asks its driver every question and tells it every step, and a cycle starts only when
// the driver asks it to check.
class UpdateEngine {
public:
    // Abort codes the driver tells apart.
    static constexpr int noUpdate = 1001;
    static constexpr int downloadFailed = 2001;
    static constexpr int signatureFailed = 3001;
    static constexpr int archiveRefused = 3002;
    static constexpr int installFailedFirst = 4000;
    static constexpr int installWriteFailed = 4001;
    static constexpr int installSwapFailed = 4002;
    static constexpr int relaunchFailed = 4003;
    static constexpr int installFailedLast = 4999;
    // The driver refused a check: no feed was granted.
    static constexpr int checkRefused = -1013;

    enum class Choice { decline = 0, install = 1, dismiss = 2 };

    struct Offer {
        QString version;
        bool informationOnly = false;
        // Already downloaded and staged by an earlier run: the install answer installs it
        // at once, without another ready report.
        bool staged = false;
    };

    using Reply = std::function<void(Choice)>;
    using Action = std::function<void()>;

    // The updater, answering for the user.
    class Driver {
    public:
        virtual ~Driver() = default;
        virtual std::optional<QString> feedURL() const = 0;
        // The channel a release must be signed for; empty: any.
        virtual QString channel() const { return {}; }
        // false refuses the check with `checkRefused`.
        virtual bool mayCheck() const = 0;
        virtual void checkBegan(Action cancel) = 0;
        virtual void offered(const Offer& offer, Reply reply) = 0;
        virtual void willDownload(const QString& version, const QUrl& url) = 0;
        virtual void downloadBegan(Action cancel) = 0;
        virtual void extractionBegan() = 0;
        virtual void readyToInstall(Reply reply) = 0;
        // Installed; true postpones the relaunch until `relaunch` runs.
        virtual bool postponeRelaunch(Action relaunch) = 0;
        virtual void dismissInstallation() = 0;
        // `reason`: what went wrong, in English for the log ("manifest build=119 offered=121").
        virtual void aborted(int code, const QString& reason) = 0;
        // A feed item failed a check and a lower one may be taken instead, for the log.
        virtual void skipped(const QString& /*version*/, const QString& /*reason*/) {}
        // The build an earlier update installed did not start, the previous build runs
        // again and the failed one is never taken again. Told once, when the engine starts.
        virtual void startFailed(const QString& /*version*/) {}
        virtual void cycleFinished(bool withError) = 0;
    };

    virtual ~UpdateEngine() = default;

    // Turns the engine's own schedule off and binds it to its driver; false with `error`
    // when it cannot run at all.
    virtual bool start(Driver& driver, QString* error) = 0;
    // No cycle runs.
    virtual bool canCheckNow() const = 0;
    // Starts a cycle: asks the driver for the feed and whether it may check.
    virtual void checkNow() = 0;
    // The program ends with a ready update and automatic installation on: install it
    // without relaunching, so the next start runs the new build.
    virtual void installAtQuit() = 0;
};
