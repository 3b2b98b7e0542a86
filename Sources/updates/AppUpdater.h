#pragma once

#include "platform/UpdateEngine.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AssistantStore;
class ChatPanelSeam;
class MainTimers;
class QWidget;
class UserDefaults;
class UserIdle;

// Keeps an installed copy current without an update interface of its own: asks the update
// service which feed it may read, drives the update engine as its only user, installs a
// ready build only while nothing runs and the user is idle (or asked for it), carries the
// user's work across the relaunch and reports each step. A copy that is not an installed
// published build only restores a relaunch state and says "本地测试包不自动更新".
class AppUpdater : public QObject, public UpdateEngine::Driver {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY stateChanged)

public:
    enum class TerminateReply { now, later };

    static inline const QString pendingKey = QStringLiteral("updates.restore.pending");
    static inline const QString draftKey = QStringLiteral("updates.restore.draft");
    static inline const QString sectionKey = QStringLiteral("updates.restore.section");
    static inline const QString frameKey = QStringLiteral("updates.restore.frame");
    static inline const QString visibleKey = QStringLiteral("updates.restore.visible");
    static inline const QString expectedBuildKey = QStringLiteral("updates.expectedBuild");
    static inline const QString resultTicketKey = QStringLiteral("updates.resultTicket");
    static inline const QString automaticInstallationKey = QStringLiteral("updates.automaticInstallation");
    static inline const QString channelKey = QStringLiteral("updates.channel");
    // A build that failed to start or was refused: not offered again until the feed names
    // another one.
    static inline const QString failedBuildKey = QStringLiteral("updates.failedBuild");
    // Set by the relaunch that watches an update's first start: the file whose first word
    // tells it how far this start got: "started" once the event loop runs with the window
    // up, "healthy" once it has run a while since (or quits in order before), "handed-over"
    // when it ended by handing over to a running copy of the same build.
    static inline const char* startedMarkVariable = "ORVANE_UPDATE_STARTED_MARK";
    // Set beside it: the seconds after "started" at which this start counts as good.
    static inline const char* healthyAfterVariable = "ORVANE_UPDATE_HEALTHY_AFTER";
    // The same when the start is not watched.
    static constexpr std::chrono::seconds healthyAfter {30};

    static constexpr std::chrono::milliseconds checkInterval {86'400'000};
    static constexpr std::chrono::milliseconds installPollInterval {5000};
    static constexpr std::chrono::milliseconds firstCheckDelay {5000};
    static constexpr std::chrono::milliseconds countdownLength {5000};
    static constexpr std::chrono::milliseconds terminationLimit {5000};
    // How long the "installing" report may hold the installation back.
    static constexpr std::chrono::milliseconds installingReportLimit {2000};
    static constexpr double requiredIdleSeconds = 60.0;

    // What the program is doing at one moment.
    struct Activity {
        bool recording = false;
        bool starting = false;
        bool transcribing = false;
        bool sending = false;
        bool authenticating = false;
        bool modal = false;
        double userIdleSeconds = 0;
        bool permitsInstallation() const
        {
            return !recording && !starting && !transcribing && !sending && !authenticating && !modal
                && userIdleSeconds >= requiredIdleSeconds;
        }
    };

    struct Environment {
        std::shared_ptr<UserDefaults> defaults;
        // The build now running.
        QString appBuild;
        // The main window when it exists.
        std::function<QWidget*()> mainWindow;
        // Creates and brings the main window forward for the given reason.
        std::function<void(const QString& reason)> showMainWindow;
        std::shared_ptr<ChatPanelSeam> chatPanel;

        // This copy is an installed published build; empty: never.
        std::function<bool()> updatable;
        std::shared_ptr<UpdateEngine> engine;
        // The event loop's timers when empty.
        MainTimers* timers = nullptr;
        std::shared_ptr<UserIdle> idle;
        // The account service's origin; the update service lives there. Empty: nothing is sent.
        QUrl origin;
        std::function<std::optional<QString>()> accessToken;
        // Throws AccountStoreError when the identifier cannot be read.
        std::function<QString()> installationID;
        // The signed-in profile's identifier; none when signed out.
        std::function<std::optional<QString>()> profileID;
        // A sign-in, sign-out or refresh runs, or the stored sign-in is being restored.
        std::function<bool()> accountBusy;
        // A modal window, a sheet or the first-run guide is open.
        std::function<bool()> modal;
        std::function<void(const QString& text, const QString& prompt, const QUuid& id)> showToast;
        // The kernel release; the running one when empty.
        QString kernelRelease;
        // This start has run long enough to count as good, or quits in order.
        std::function<void()> startedWell;
    };

    // One report of the update service, as it would be sent.
    struct SentEvent {
        QString event;
        QString ticket;
        QString build;
    };

    explicit AppUpdater(Environment environment, QObject* parent = nullptr);
    ~AppUpdater() override;

    // In the interface language of the moment: kept in Chinese, translated when read.
    QString status() const;
    bool checking() const { return m_checking; }
    bool ready() const { return m_ready; }
    // Only a published build installed by the update service updates itself.
    virtual bool enabled() const { return m_environment.updatable && m_environment.updatable(); }

    bool automaticInstallation() const { return m_automaticInstallation; }
    void setAutomaticInstallation(bool on);
    // Also the channel the engine wants a release's manifest signed for.
    QString channel() const override { return m_channel; }
    void setChannel(const QString& channel);
    std::optional<QString> feedURLText() const { return m_feedURL; }
    bool installRequested() const { return m_installRequested; }
    bool countingDown() const { return bool(m_countdown); }
    bool awaitingTermination() const { return m_awaitingTermination; }
    // Why the last update failed, for the settings page (translated when read); empty
    // after a successful step.
    QString failureReason() const;
    bool checkQueued() const { return m_checkQueued; }

    // Keeps the store, restores a relaunch state, then starts the engine, the daily and
    // the 5 s timers, the profile subscription and the first check 5 s later.
    virtual void start(AssistantStore* store);
    virtual void check();
    virtual void installNow();
    // The recorder whose activity would hold an installation back (its properties
    // "isRecording", "isStarting", "isTranscribing").
    virtual void attach(QObject* recorder) { m_speech = recorder; }
    // `later` promises `terminationReplied` afterwards.
    virtual TerminateReply shouldTerminate();
    // The signed-in profile may have changed: a different identifier starts a check.
    void profileChanged();
    // Ended by handing its start over to a running copy of build `build`: a watched first
    // start of that build says so in its mark.
    static void reportHandOver(const QString& build);

    Activity activity() const;
    void installWhenSafe();

    // The engine's questions and reports.
    std::optional<QString> feedURL() const override { return m_feedURL; }
    bool mayCheck() const override { return m_checking && m_feedURL.has_value(); }
    void checkBegan(UpdateEngine::Action cancel) override { m_cancelUpdate = std::move(cancel); }
    void offered(const UpdateEngine::Offer& offer, UpdateEngine::Reply reply) override;
    void willDownload(const QString& version, const QUrl& url) override;
    void downloadBegan(UpdateEngine::Action cancel) override { m_cancelUpdate = std::move(cancel); }
    void extractionBegan() override { m_cancelUpdate = {}; }
    void readyToInstall(UpdateEngine::Reply reply) override;
    bool postponeRelaunch(UpdateEngine::Action relaunch) override;
    void dismissInstallation() override;
    void aborted(int code, const QString& reason) override;
    void skipped(const QString& version, const QString& reason) override;
    void startFailed(const QString& version) override;
    void cycleFinished(bool withError) override;

    void saveState();
    void restoreState();
    // Reports an event of the current ticket; nothing without a ticket.
    virtual void sendEvent(const QString& event);
    // The same; `sent` runs once the report has gone or after `installingReportLimit`,
    // and at once when nothing is sent.
    void sendEventThen(const QString& event, std::function<void()> sent);
    QList<SentEvent> sentEvents() const { return m_sent; }

    std::optional<QString> expectedBuild() const { return m_expectedBuild; }
    void setExpectedBuild(std::optional<QString> build) { m_expectedBuild = std::move(build); }
    std::optional<QString> downloadTicket() const { return m_downloadTicket; }
    void setDownloadTicket(std::optional<QString> ticket) { m_downloadTicket = std::move(ticket); }

    // "{{x, y}, {w, h}}", the form the frame is kept in.
    static QString frameText(const QRect& frame);
    static std::optional<QRect> frameFromText(const QString& text);

signals:
    void stateChanged();
    // The answer to a quit that was told `later`: end now, or keep running.
    void terminationReplied(bool terminate);

protected:
    void setStatus(const QString& status);
    void setState(bool checking, bool ready);

    Environment m_environment;
    QPointer<AssistantStore> m_store;

private:
    void runEligibility();
    void eligibilityFailed(int code);
    void runQueuedCheck();
    void readySteps(UpdateEngine::Reply reply);
    void showToast(const QString& text);
    // Tells the relaunch that watches this start that the program runs, and later that it
    // runs well.
    void announceStarted();
    void startedWell();
    Activity currentActivity() const;
    void cancelCountdown();
    void countdownEnded();
    MainTimers& timers() const;

    QString m_status;
    bool m_checking = false;
    bool m_ready = false;
    bool m_started = false;
    bool m_engineStarted = false;
    bool m_automaticInstallation = true;
    QString m_channel;
    std::optional<QString> m_feedURL;
    UpdateEngine::Action m_installHandler;
    UpdateEngine::Action m_cancelUpdate;
    bool m_installRequested = false;
    // A check was asked for while one ran: it runs once that one has ended.
    bool m_checkQueued = false;
    // The build the engine offered in this cycle.
    std::optional<QString> m_offeredBuild;
    // The build whose "downloaded" was reported: each install reports it once.
    std::optional<QString> m_downloadedReported;
    // "installing" has gone for the installation now under way: a relaunch postponed
    // after it runs once the user is free, without another countdown or report.
    bool m_installingReported = false;
    // The build whose failed start was reported by this start.
    std::optional<QString> m_startupFailureReported;
    QString m_failureReason;
    bool m_awaitingTermination = false;
    std::unique_ptr<QObject> m_timer;
    std::unique_ptr<QObject> m_idleTimer;
    std::unique_ptr<QObject> m_countdown;
    bool m_subscribed = false;
    // The mark of a watched first start; empty when none watches.
    QString m_startMark;
    bool m_startedWell = false;
    std::optional<QString> m_profileID;
    QPointer<QObject> m_speech;
    // Each eligibility exchange; a newer one makes an older answer stale.
    quint64 m_exchangeGeneration = 0;
    std::optional<QString> m_expectedBuild;
    std::optional<QString> m_downloadTicket;
    QList<SentEvent> m_sent;
};
