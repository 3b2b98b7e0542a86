// The updater's check, its answers to the update engine, and the install-when-safe rule.
#include "updates/AppUpdater.h"

#include "account/AccountStoreError.h"
#include "updates/ChatPanelSeam.h"
#include "updates/UpdateServiceExchange.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/MainTimers.h"
#include "platform/UserDefaults.h"
#include "platform/UserIdle.h"
#include "store/AssistantStore.h"

#include <QCoro/QCoroTask>
#include <QSysInfo>
#include <QUrlQuery>

namespace {

// Maps an engine code to the event name reported for it; both ends of the install range belong to
// it. relaunchFailed has no case of its own here, though failureText gives it one.
QString eventForAbort(int code)
{
    if (code == UpdateEngine::signatureFailed || code == UpdateEngine::archiveRefused)
        return QStringLiteral("signature_failed");
    if (code == UpdateEngine::downloadFailed)
        return QStringLiteral("download_failed");
    if (code >= UpdateEngine::installFailedFirst && code <= UpdateEngine::installFailedLast)
        return QStringLiteral("install_failed");
    return QStringLiteral("failed");
}

// Why an update failed, in the interface's words.
QString failureText(int code)
{
    if (code == UpdateEngine::downloadFailed)
        return QStringLiteral(L10N_MARK("原因：下载未完成"));
    if (code == UpdateEngine::signatureFailed || code == UpdateEngine::archiveRefused)
        return QStringLiteral(L10N_MARK("原因：安装包校验未通过"));
    // Tested before the install range, so a relaunch failure keeps its own explanation even if its
    // code lies inside that range.
    if (code == UpdateEngine::relaunchFailed)
        return QStringLiteral(L10N_MARK("原因：新版本无法启动，已退回当前版本"));
    if (code >= UpdateEngine::installFailedFirst && code <= UpdateEngine::installFailedLast)
        return QStringLiteral(L10N_MARK("原因：无法写入安装目录"));
    return QStringLiteral(L10N_MARK("原因：无法读取更新信息"));
}

} // namespace

// Starts a check, or remembers it while another runs or the engine cannot take one. Nothing is
// queued when updates are disabled, the engine has not started or a build is already waiting. The
// engine itself is asked only after the update service has named a feed.
void AppUpdater::check()
{
    if (!enabled() || m_ready || !m_engineStarted)
        return;
    if (m_checking || !m_environment.engine->canCheckNow()) {
        // Answered once the running check has ended, not dropped.
        m_checkQueued = true;
        return;
    }
    m_checkQueued = false;
    // Forgets the last cycle's offer, so that an abort before a new offer blocks no build. The old
    // reason is cleared before setState, whose signal makes the settings page read it.
    m_offeredBuild.reset();
    m_failureReason.clear();
    setState(true, m_ready);
    setStatus(QStringLiteral(L10N_MARK("正在检查更新…")));
    runEligibility();
}

// Asks the update service for a feed and, once it has one, sets the engine going. Failures,
// including an unreadable installation identifier, end in eligibilityFailed, which also ends the
// checking state.
void AppUpdater::runEligibility()
{
    const quint64 generation = ++m_exchangeGeneration;
    QString installation;
    try {
        installation = m_environment.installationID ? m_environment.installationID() : QString();
    } catch (const AccountStoreError& error) {
        eligibilityFailed(error.code());
        return;
    } catch (const std::exception&) {
        eligibilityFailed(-1);
        return;
    }
    UpdateServiceExchange::EligibilityRequest request;
    request.origin = m_environment.origin;
    request.channel = m_channel;
    request.build = m_environment.appBuild;
    request.os = UpdateServiceExchange::osVersion(
        m_environment.kernelRelease.isEmpty() ? QSysInfo::kernelVersion() : m_environment.kernelRelease);
    request.installationID = installation;
    request.accessToken = m_environment.accessToken ? m_environment.accessToken() : std::nullopt;
    QPointer<AppUpdater> self(this);
    QCoro::connect(UpdateServiceExchange::eligibility(std::move(request)), this,
                   [self, generation](const UpdateServiceExchange::EligibilityOutcome& outcome) {
                       // An answer counts only if it belongs to the newest exchange and the check
                       // is still on. If exchange 3 starts before 2 has answered, the answer to 2
                       // is dropped here.
                       if (!self || generation != self->m_exchangeGeneration || !self->m_checking)
                           return;
                       if (!outcome.feedURL) {
                           self->eligibilityFailed(outcome.code);
                           return;
                       }
                       // Stored before checkNow, because mayCheck allows the engine a check only
                       // while a feed is known.
                       self->m_feedURL = outcome.feedURL;
                       self->m_environment.engine->checkNow();
                   });
}

// Checking is switched off before the queued check is started; otherwise that check would find one
// running and queue itself again.
void AppUpdater::eligibilityFailed(int code)
{
    setState(false, m_ready);
    setStatus(QStringLiteral(L10N_MARK("检查更新失败，请稍后重试")));
    ORVANE_LOG(QStringLiteral("appUpdate eligibility failed code=") + QString::number(code));
    runQueuedCheck();
}

void AppUpdater::runQueuedCheck()
{
    // The request is taken and cleared in one step, so several checks asked for during one cycle
    // lead to a single further one.
    if (!std::exchange(m_checkQueued, false))
        return;
    QPointer<AppUpdater> self(this);
    // After the engine has finished reporting.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->check();
        },
        Qt::QueuedConnection);
}

// The request stays set when nothing can be installed yet, and the poll acts on it later. It
// waives the idle time but not the other conditions: a recording still holds the installation
// back. aborted withdraws it.
void AppUpdater::installNow()
{
    m_installRequested = true;
    installWhenSafe();
}

void AppUpdater::offered(const UpdateEngine::Offer& offer, UpdateEngine::Reply reply)
{
    m_expectedBuild = offer.version;
    m_offeredBuild = offer.version;
    UserDefaults& defaults = *m_environment.defaults;
    // Only one failed build is remembered. With "120" stored, an offer of "120" is dismissed; an
    // offer of "121" removes the entry and goes on.
    if (const auto failed = defaults.stringValue(failedBuildKey)) {
        if (*failed == offer.version) {
            ORVANE_LOG(QStringLiteral("appUpdate skipped build=") + offer.version + QStringLiteral(" reason=failedBefore"));
            reply(UpdateEngine::Choice::dismiss);
            return;
        }
        defaults.remove(failedBuildKey);
    }
    if (offer.informationOnly) {
        reply(UpdateEngine::Choice::dismiss);
        return;
    }
    // A staged build needs no download, so it goes straight to the steps that otherwise follow
    // readyToInstall.
    if (offer.staged) {
        readySteps(std::move(reply));
        return;
    }
    reply(UpdateEngine::Choice::install);
}

void AppUpdater::willDownload(const QString& version, const QUrl& url)
{
    setStatus(QStringLiteral(L10N_MARK("正在后台下载更新…")));
    m_expectedBuild = version;
    // An empty address keeps the ticket already held, while an address without a ticket clears it,
    // so events are not reported under another download's ticket.
    if (url.isEmpty())
        return;
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("ticket")))
        m_downloadTicket = query.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded);
    else
        m_downloadTicket.reset();
}

void AppUpdater::readyToInstall(UpdateEngine::Reply reply)
{
    readySteps(std::move(reply));
}

// Turns the engine's reply into two stored actions, install and decline, and marks the build
// ready. The reply is then held open until installWhenSafe, a quit or the engine's dismissal
// settles it.
void AppUpdater::readySteps(UpdateEngine::Reply reply)
{
    setState(false, true);
    m_installingReported = false;
    m_installHandler = [reply] { reply(UpdateEngine::Choice::install); };
    m_cancelUpdate = [reply] { reply(UpdateEngine::Choice::decline); };
    // A quit is waiting for this cycle to end, so the build is declined instead of announced.
    if (m_awaitingTermination) {
        reply(UpdateEngine::Choice::decline);
        return;
    }
    setStatus(QStringLiteral(L10N_MARK("新版本已准备好")));
    m_failureReason.clear();
    // A build offered again in a later cycle of the same run, for instance because it is already
    // staged, is not reported as downloaded twice.
    if (m_downloadedReported != m_expectedBuild) {
        m_downloadedReported = m_expectedBuild;
        sendEvent(QStringLiteral("downloaded"));
    }
    installWhenSafe();
    if (!m_automaticInstallation)
        showToast(QStringLiteral(L10N_MARK("新版本已准备好，可在应用菜单中更新并重新打开。")));
}

// Returning false lets the relaunch go ahead, with the state saved just before it. Returning true
// keeps the relaunch as the install handler and marks the build ready, so the regular poll runs it
// once the activity permits.
bool AppUpdater::postponeRelaunch(UpdateEngine::Action relaunch)
{
    if (currentActivity().permitsInstallation()) {
        saveState();
        return false;
    }
    m_installHandler = std::move(relaunch);
    setState(m_checking, true);
    return true;
}

void AppUpdater::dismissInstallation()
{
    m_cancelUpdate = {};
    m_installHandler = {};
    m_installingReported = false;
    setState(m_checking, false);
    cancelCountdown();
}

// Resets the install state first, whatever the code. noUpdate is an ordinary result and returns
// before any failure is shown or reported. A build is blocked through m_offeredBuild, not
// m_expectedBuild, because the latter can still name a build from an earlier cycle.
void AppUpdater::aborted(int code, const QString& reason)
{
    setState(false, false);
    m_installHandler = {};
    m_installRequested = false;
    m_installingReported = false;
    cancelCountdown();
    if (code == UpdateEngine::noUpdate) {
        m_failureReason.clear();
        setStatus(QStringLiteral(L10N_MARK("已是当前可用的最新版本")));
        return;
    }
    // A refused build, or one that could not be started, would fail the same way again.
    if (m_offeredBuild
        && (code == UpdateEngine::signatureFailed || code == UpdateEngine::archiveRefused
            || code == UpdateEngine::relaunchFailed))
        m_environment.defaults->setValue(failedBuildKey, *m_offeredBuild);
    m_failureReason = failureText(code);
    setStatus(QStringLiteral(L10N_MARK("更新失败，当前版本仍可继续使用")));
    // Two failures in a row share the same status text, so setStatus may stay silent although the
    // reason has changed.
    emit stateChanged();
    sendEvent(eventForAbort(code));
    ORVANE_LOG(QStringLiteral("appUpdate aborted code=") + QString::number(code));
    ORVANE_LOG(QStringLiteral("appUpdate failure code=") + QString::number(code) + QStringLiteral(" reason=") + reason);
}

void AppUpdater::skipped(const QString& version, const QString& reason)
{
    ORVANE_LOG(QStringLiteral("appUpdate skipped build=") + version + QStringLiteral(" reason=") + reason);
}

void AppUpdater::startFailed(const QString& version)
{
    m_environment.defaults->setValue(failedBuildKey, version);
    m_failureReason = failureText(UpdateEngine::relaunchFailed);
    setStatus(QStringLiteral(L10N_MARK("更新失败，当前版本仍可继续使用")));
    emit stateChanged();
    // restoreState may already have reported this build when the older one came back up; the build
    // is then blocked and announced here without a second report.
    if (m_startupFailureReported != version) {
        m_startupFailureReported = version;
        sendEvent(QStringLiteral("startup_failed"));
    }
    showToast(QStringLiteral(L10N_MARK("新版本无法启动，已回到之前的版本；这个版本不会再次安装。")));
    ORVANE_LOG(QStringLiteral("appUpdate startupFailed build=") + version + QStringLiteral(" running=")
               + m_environment.appBuild + QStringLiteral(" rolledBack=true"));
}

// Ends the cycle for good and bad results alike. Clearing the feed makes mayCheck refuse until the
// service has been asked again. A quit that was told to wait gets its answer here.
void AppUpdater::cycleFinished(bool withError)
{
    setState(false, m_ready);
    m_feedURL.reset();
    m_cancelUpdate = {};
    if (m_awaitingTermination) {
        m_awaitingTermination = false;
        emit terminationReplied(true);
    }
    // Before the early return, so a queued check also follows a failed cycle. It only posts the
    // call, so its status text replaces the one set below and not the other way round.
    runQueuedCheck();
    if (withError || m_ready)
        return;
    m_failureReason.clear();
    setStatus(QStringLiteral(L10N_MARK("已是当前可用的最新版本")));
}

AppUpdater::Activity AppUpdater::activity() const
{
    return currentActivity();
}

// What is not known counts as busy: without a recorder its three flags are true, without a store
// `sending` is true, and without an idle source the idle time is 0. The account and modal
// callbacks are the exception and count as not busy when absent.
AppUpdater::Activity AppUpdater::currentActivity() const
{
    Activity activity;
    const QObject* speech = m_speech.data();
    activity.recording = !speech || speech->property("isRecording").toBool();
    activity.starting = !speech || speech->property("isStarting").toBool();
    activity.transcribing = !speech || speech->property("isTranscribing").toBool();
    if (!m_store)
        activity.sending = true;
    else
        activity.sending = !m_store->activeAssistantTurns().isEmpty()
            || (m_environment.chatPanel && m_environment.chatPanel->blocksAutomaticUpdate());
    activity.authenticating = m_environment.accountBusy && m_environment.accountBusy();
    activity.modal = m_environment.modal && m_environment.modal();
    // An install request stands in for exactly the required 60 seconds, so the idle condition
    // passes at once. Otherwise a measured 59.9 still blocks and 60.0 does not.
    activity.userIdleSeconds = m_installRequested ? requiredIdleSeconds
        : m_environment.idle                     ? m_environment.idle->seconds()
                                                 : 0.0;
    return activity;
}

// Called on each poll, by installNow and when a build becomes ready, so it has to be harmless to
// repeat: it returns when there is no ready build, consent or handler, or while a countdown runs.
void AppUpdater::installWhenSafe()
{
    if (!m_ready)
        return;
    if (!m_automaticInstallation && !m_installRequested)
        return;
    if (!m_installHandler || m_countdown)
        return;
    if (!currentActivity().permitsInstallation()) {
        setStatus(QStringLiteral(L10N_MARK("新版本已准备好，等待当前操作结束后更新")));
        return;
    }
    // postponeRelaunch stored this relaunch after the report had gone. The handler is taken out
    // before it is called, so a later poll cannot run it again.
    if (m_installingReported) {
        // Counted down and reported before the user got busy: the held relaunch follows.
        const UpdateEngine::Action relaunch = std::exchange(m_installHandler, {});
        saveState();
        relaunch();
        return;
    }
    const QString text = QStringLiteral(L10N_MARK("新版本已准备好，即将更新并重新打开…"));
    setStatus(text);
    showToast(text);
    // The object is both the sign that a countdown runs, which keeps the next poll from starting
    // another, and the timer's context. Resetting it ends both.
    m_countdown = std::make_unique<QObject>();
    timers().after(countdownLength, m_countdown.get(), [this] { countdownEnded(); });
}

void AppUpdater::countdownEnded()
{
    // Cleared before the handler runs: the engine may report back synchronously.
    m_countdown.reset();
    // Conditions are checked again because five seconds have passed: the user may have started a
    // recording or switched automatic installation off. The handler is kept in that case, so a
    // later poll can begin a new countdown.
    if (!currentActivity().permitsInstallation() || !(m_automaticInstallation || m_installRequested))
        return;
    // Taken, not copied: the installation is handed over once, so a later poll never
    // counts down to a second "installing".
    UpdateEngine::Action handler = std::exchange(m_installHandler, {});
    if (!handler)
        return;
    // State and flag are settled before sendEventThen, which runs the handler at once when there
    // is nothing to send. postponeRelaunch may then store a relaunch that installWhenSafe treats
    // according to this flag.
    saveState();
    m_installingReported = true;
    // The installation ends this process: the report goes first, for a short while at most.
    sendEventThen(QStringLiteral("installing"), std::move(handler));
}

void AppUpdater::cancelCountdown()
{
    m_countdown.reset();
}

void AppUpdater::showToast(const QString& text)
{
    // Takes the untranslated text and translates it at the moment of showing. Each toast gets a
    // new identifier, and without a callback nothing is shown.
    if (m_environment.showToast)
        m_environment.showToast(L10n::text(text), L10n::text(QStringLiteral("应用更新")), QUuid::createUuid());
}
