/*
 * Holds the updater's lifetime side: its stored settings, the start sequence, the marks of a
 * watched first start, quitting, event reports, and the state carried across a relaunch. start
 * restores what saveState left behind before it starts the engine and the timers that drive check
 * and installWhenSafe. Status, failure reason and the checking and ready flags are shared with the
 * check and install steps, and observers learn of changes through stateChanged. Callbacks that may
 * outlive the object hold a QPointer and do nothing once it is gone.
 */
#include "updates/AppUpdater.h"

#include "updates/ChatPanelSeam.h"
#include "updates/UpdateServiceExchange.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "model/json/EnumStrings.h"
#include "platform/MainTimers.h"
#include "platform/PrivateFiles.h"
#include "platform/UserDefaults.h"
#include "store/AssistantStore.h"

#include <QRegularExpression>
#include <QWidget>

AppUpdater::AppUpdater(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    if (m_environment.defaults) {
        const QVariant automatic = m_environment.defaults->value(automaticInstallationKey);
        // Only a stored boolean counts. A missing value, or one of another type such as the text
        // "false", leaves the default of true.
        if (automatic.typeId() == QMetaType::Bool)
            m_automaticInstallation = automatic.toBool();
        m_channel = m_environment.defaults->stringValue(channelKey).value_or(QStringLiteral("stable"));
    } else {
        m_channel = QStringLiteral("stable");
    }
}

AppUpdater::~AppUpdater() = default;

MainTimers& AppUpdater::timers() const
{
    return m_environment.timers ? *m_environment.timers : MainTimers::eventLoop();
}

// Needs the defaults to be set, unlike the constructor. It stores and emits even when the value is
// unchanged, so callers that react to stateChanged compare first.
void AppUpdater::setAutomaticInstallation(bool on)
{
    m_automaticInstallation = on;
    m_environment.defaults->setValue(automaticInstallationKey, on);
    emit stateChanged();
}

void AppUpdater::setChannel(const QString& channel)
{
    m_channel = channel;
    m_environment.defaults->setValue(channelKey, channel);
    emit stateChanged();
}

// The order matters. The relaunch state is restored before enabled is asked, so a copy that cannot
// update still gets its draft and window back. The engine comes next, and the timers only after it
// has started. A second call does nothing.
void AppUpdater::start(AssistantStore* store)
{
    if (m_started)
        return;
    m_started = true;
    m_store = store;
    announceStarted();
    restoreState();
    if (!enabled()) {
        setStatus(QStringLiteral(L10N_MARK("本地测试包不自动更新")));
        return;
    }
    QString error;
    // After a failure here m_engineStarted stays false, so check returns at once even when the
    // user presses the button, and no timer is created.
    if (!m_environment.engine || !m_environment.engine->start(*this, &error)) {
        ORVANE_LOG(QStringLiteral("appUpdate engineFailed reason=") + error);
        setStatus(QStringLiteral(L10N_MARK("更新失败，当前版本仍可继续使用")));
        return;
    }
    m_engineStarted = true;
    QPointer<AppUpdater> self(this);
    m_timer = timers().every(checkInterval, std::chrono::milliseconds(0), [self] {
        if (self)
            self->check();
    });
    m_idleTimer = timers().every(installPollInterval, std::chrono::milliseconds(0), [self] {
        if (self)
            self->installWhenSafe();
    });
    // The profile at subscription is the baseline; only later changes start a check.
    m_profileID = m_environment.profileID ? m_environment.profileID() : std::nullopt;
    // Until this point profileChanged ignores its calls, so a sign-in restored during setup does
    // not start a check ahead of the first scheduled one.
    m_subscribed = true;
    timers().after(firstCheckDelay, this, [this] { check(); });
}

namespace {

// Replaces the whole mark with one line, such as "started 120". A failed write is only logged; the
// start goes on.
void writeStartMark(const QString& mark, const QString& word, const QString& build)
{
    QString error;
    const bool written = PrivateFiles::writeAtomically(mark, (word + QLatin1Char(' ') + build).toUtf8() + '\n', &error);
    ORVANE_LOG(written ? QStringLiteral("appUpdate firstStart marked state=%1 build=%2").arg(word, build)
                       : QStringLiteral("appUpdate firstStart markFailed state=%1 error=%2").arg(word, error));
}

} // namespace

void AppUpdater::announceStarted()
{
    // Both variables are read before they are removed from the environment below; later code has
    // to use m_startMark.
    m_startMark = qEnvironmentVariable(startedMarkVariable);
    bool given = false;
    const int seconds = qEnvironmentVariableIntValue(healthyAfterVariable, &given);
    // A value of "10" gives ten seconds and "0" none at all, while a negative or unreadable one
    // falls back to healthyAfter.
    const std::chrono::milliseconds window = given && seconds >= 0 ? std::chrono::seconds(seconds) : healthyAfter;
    // The programs this one starts are no update's first start.
    qunsetenv(startedMarkVariable);
    qunsetenv(healthyAfterVariable);
    QPointer<AppUpdater> self(this);
    // Queued: once the event loop runs with the window up, not while the program is still
    // setting up. The healthy mark comes from the event loop too, which a hung start never
    // turns.
    QMetaObject::invokeMethod(
        this,
        [self, window] {
            if (!self)
                return;
            if (!self->m_startMark.isEmpty())
                writeStartMark(self->m_startMark, QStringLiteral("started"), self->m_environment.appBuild);
            // Runs without a mark too, because the environment's startedWell callback is also owed
            // to starts nobody watches.
            self->timers().after(window, self, [self] {
                if (self)
                    self->startedWell();
            });
        },
        Qt::QueuedConnection);
}

// Reached from the timer and from shouldTerminate; the flag lets only the first of them write the
// mark and call back.
void AppUpdater::startedWell()
{
    if (m_startedWell)
        return;
    m_startedWell = true;
    if (!m_startMark.isEmpty())
        writeStartMark(m_startMark, QStringLiteral("healthy"), m_environment.appBuild);
    if (m_environment.startedWell)
        m_environment.startedWell();
}

// Reads the variable straight from the environment, so it has to run in a process where
// announceStarted has not yet removed it. Without a mark it does nothing.
void AppUpdater::reportHandOver(const QString& build)
{
    const QString mark = qEnvironmentVariable(startedMarkVariable);
    if (!mark.isEmpty())
        writeStartMark(mark, QStringLiteral("handed-over"), build);
}

void AppUpdater::profileChanged()
{
    if (!m_subscribed)
        return;
    // None is a value like any other here: going from a profile to signed out, or back, counts as
    // a change, while a refresh of the same profile does not.
    const std::optional<QString> current = m_environment.profileID ? m_environment.profileID() : std::nullopt;
    if (current == m_profileID)
        return;
    m_profileID = current;
    check();
}

AppUpdater::TerminateReply AppUpdater::shouldTerminate()
{
    // A quit in order is no failed start, however soon it comes.
    if (m_started)
        startedWell();
    // A ready build is installed at quit without countdown or idle check, since the user is
    // leaving anyway. The state is saved first so the next start can restore it.
    if (m_automaticInstallation && m_ready) {
        saveState();
        if (m_environment.engine && m_engineStarted)
            m_environment.engine->installAtQuit();
    }
    // From here on only manual mode without an install request remains. There a running cycle is
    // cancelled before the quit, so that nothing is installed unasked.
    if (m_automaticInstallation || m_installRequested)
        return TerminateReply::now;
    if (!m_cancelUpdate && !m_checking && !m_ready)
        return TerminateReply::now;
    // A repeated quit shares the pending answer instead of cancelling again and starting another
    // time limit.
    if (m_awaitingTermination)
        return TerminateReply::later;
    // Set before cancelling, because cycleFinished may run inside the cancel call and clears this
    // flag to show that the cycle has ended.
    m_awaitingTermination = true;
    if (m_cancelUpdate) {
        // Called through a copy: cycleFinished and others empty m_cancelUpdate, which would
        // otherwise destroy the function while it runs.
        const UpdateEngine::Action cancel = m_cancelUpdate;
        cancel();
        // The cycle ended while cancelling.
        if (!m_awaitingTermination)
            return TerminateReply::now;
    }
    QPointer<AppUpdater> self(this);
    // If the cycle has not ended after terminationLimit, the quit is answered with false and the
    // program keeps running. If it ended earlier, the flag is already clear and the timer does
    // nothing.
    timers().after(terminationLimit, this, [self] {
        if (!self || !self->m_awaitingTermination)
            return;
        self->m_awaitingTermination = false;
        emit self->terminationReplied(false);
    });
    return TerminateReply::later;
}

QString AppUpdater::status() const
{
    return m_status.isEmpty() ? QString() : L10n::text(m_status);
}

QString AppUpdater::failureReason() const
{
    return m_failureReason.isEmpty() ? QString() : L10n::text(m_failureReason);
}

// Emits only when the text changes. A caller that changes just m_failureReason has to emit
// stateChanged itself, as aborted does.
void AppUpdater::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit stateChanged();
}

// Sets both flags before the single signal, so no observer sees one new and one old.
void AppUpdater::setState(bool checking, bool ready)
{
    if (m_checking == checking && m_ready == ready)
        return;
    m_checking = checking;
    m_ready = ready;
    emit stateChanged();
}

void AppUpdater::sendEvent(const QString& event)
{
    sendEventThen(event, {});
}

// Without a ticket nothing is recorded. With a ticket but no valid origin the event is recorded
// and logged but not sent. In both cases `sent` runs before this returns, so callers finish their
// own bookkeeping first.
void AppUpdater::sendEventThen(const QString& event, std::function<void()> sent)
{
    if (!m_downloadTicket || !m_environment.origin.isValid()) {
        if (m_downloadTicket) {
            m_sent.append({event, *m_downloadTicket, m_environment.appBuild});
            ORVANE_LOG(QStringLiteral("appUpdate event=") + event + QStringLiteral(" build=") + m_environment.appBuild);
        }
        if (sent)
            sent();
        return;
    }
    m_sent.append({event, *m_downloadTicket, m_environment.appBuild});
    ORVANE_LOG(QStringLiteral("appUpdate event=") + event + QStringLiteral(" build=") + m_environment.appBuild);
    if (!sent) {
        UpdateServiceExchange::sendEvent(m_environment.origin, *m_downloadTicket, m_environment.appBuild, event);
        return;
    }
    // Whichever comes first: the report has gone, or its time is up.
    auto once = std::make_shared<std::function<void()>>(std::move(sent));
    QPointer<AppUpdater> self(this);
    // Both the reply and the timer hold this closure and share one function through the pointer.
    // The first to arrive empties it before calling it, so the second finds nothing to run.
    const auto run = [self, once] {
        if (!self || !*once)
            return;
        const std::function<void()> action = std::exchange(*once, {});
        action();
    };
    UpdateServiceExchange::sendEvent(m_environment.origin, *m_downloadTicket, m_environment.appBuild, event, run);
    timers().after(installingReportLimit, this, run);
}

void AppUpdater::saveState()
{
    if (!m_store)
        return;
    UserDefaults& defaults = *m_environment.defaults;
    defaults.setValue(draftKey, m_store->draftText());
    defaults.setValue(sectionKey, toString(m_store->selectedSection()));
    QWidget* window = m_environment.mainWindow ? m_environment.mainWindow() : nullptr;
    defaults.setValue(visibleKey, window && window->isVisible());
    if (window)
        defaults.setValue(frameKey, frameText(window->geometry()));
    if (m_environment.chatPanel)
        m_environment.chatPanel->saveForAppUpdate();
    // A value not known now is removed rather than left, so the next start cannot judge itself by
    // an older build or report under an older ticket.
    if (m_expectedBuild)
        defaults.setValue(expectedBuildKey, *m_expectedBuild);
    else
        defaults.remove(expectedBuildKey);
    if (m_downloadTicket)
        defaults.setValue(resultTicketKey, *m_downloadTicket);
    else
        defaults.remove(resultTicketKey);
    // Written after the other keys, since restoreState acts on them only when it finds this one.
    defaults.setValue(pendingKey, true);
    m_store->flushPersistence();
}

void AppUpdater::restoreState()
{
    UserDefaults& defaults = *m_environment.defaults;
    if (!defaults.boolValue(pendingKey).value_or(false))
        return;
    if (m_store) {
        m_store->setDraftText(defaults.stringValue(draftKey).value_or(QString()));
        if (const auto section = fromString<AppSection>(defaults.stringValue(sectionKey).value_or(QString())))
            m_store->setSelectedSection(*section);
    }
    // The geometry is set before the window is shown, so that it appears in its old place. Text
    // that does not parse leaves the frame alone.
    if (const auto frame = frameFromText(defaults.stringValue(frameKey).value_or(QString()))) {
        if (QWidget* window = m_environment.mainWindow ? m_environment.mainWindow() : nullptr)
            window->setGeometry(*frame);
    }
    if (defaults.boolValue(visibleKey).value_or(false) && m_environment.showMainWindow)
        m_environment.showMainWindow(QStringLiteral("appUpdateRestore"));
    if (m_store && m_environment.chatPanel)
        m_environment.chatPanel->restoreAfterAppUpdate(*m_store);

    // Taken over before sendEvent, which reports under the ticket this build was downloaded with.
    m_downloadTicket = defaults.stringValue(resultTicketKey);
    const auto expected = defaults.stringValue(expectedBuildKey);
    // With "120" expected, a running "120" reports "installed"; a running "119" reports
    // "startup_failed" and "120" is kept as the failed build. With no expected build the failure
    // is reported but no build is blocked.
    const bool installed = expected && *expected == m_environment.appBuild;
    sendEvent(installed ? QStringLiteral("installed") : QStringLiteral("startup_failed"));
    // Offered again, the same build would be installed and relaunched again, for ever.
    if (!installed && expected) {
        defaults.setValue(failedBuildKey, *expected);
        m_startupFailureReported = *expected;
        ORVANE_LOG(QStringLiteral("appUpdate startupFailed expected=") + *expected + QStringLiteral(" running=")
                   + m_environment.appBuild);
    }
    for (const QString& key : {draftKey, sectionKey, visibleKey, frameKey, pendingKey, resultTicketKey, expectedBuildKey})
        defaults.remove(key);
}

QString AppUpdater::frameText(const QRect& frame)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

// The position may be negative, as on a screen left of the main one, but the size may not.
// Decimals are accepted and rounded: "{{10.5, -20}, {800, 600}}" gives x 11, y -20, width 800 and
// height 600. Any other form, including empty text, gives none.
std::optional<QRect> AppUpdater::frameFromText(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\{\{\s*(-?\d+(?:\.\d+)?),\s*(-?\d+(?:\.\d+)?)\},\s*\{\s*(\d+(?:\.\d+)?),\s*(\d+(?:\.\d+)?)\}\}$)"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return QRect(qRound(match.captured(1).toDouble()), qRound(match.captured(2).toDouble()),
                 qRound(match.captured(3).toDouble()), qRound(match.captured(4).toDouble()));
}
