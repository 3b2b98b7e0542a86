/*
 * Takes a quit from the request to the exit of the event loop. A request either finishes at once
 * or waits for the updater's reply or a time limit; both paths meet in finish(), which stops the
 * helpers, flushes the store, marks the exit clean and then gives the clipboard back under a
 * second limit. Three flags make late replies, timers and repeated requests harmless.
 */
#include "app/QuitSequence.h"

#include "diagnostics/AppLogger.h"
#include "platform/MainTimers.h"
#include "store/AssistantStore.h"
#include "updates/AppUpdater.h"

QuitSequence::QuitSequence(AppUpdater& updater, AssistantStore& store, MainTimers& timers, AppLogger& logger, Steps steps)
    : m_updater(updater)
    , m_store(store)
    , m_timers(timers)
    , m_logger(logger)
    , m_steps(std::move(steps))
{
    connect(&m_updater, &AppUpdater::terminationReplied, this, &QuitSequence::updaterReplied);
}

void QuitSequence::log(const QString& message)
{
    m_logger.log([&] { return message; });
}

void QuitSequence::commitDataRequested()
{
    log(QStringLiteral("appTermination commitDataRequest action=flush"));
    // Only the flush happens here and no flag changes, so the program goes on normally if the
    // logout is cancelled.
    m_store.flushPersistence();
}

void QuitSequence::request()
{
    // A second request during the wait must not ask the updater again or start another timer.
    if (m_terminated || m_awaitingUpdater)
        return;
    if (m_updater.shouldTerminate() == AppUpdater::TerminateReply::now) {
        finish();
        return;
    }
    // A quit is never refused for good: the updater's cycle ends it, or the limit does.
    m_awaitingUpdater = true;
    log(QStringLiteral("appTermination deferred limitMs=") + QString::number(terminationLimit.count()));
    m_timers.after(terminationLimit, this, [this] {
        if (!m_awaitingUpdater)
            return;
        log(QStringLiteral("appTermination updaterSilent action=terminate"));
        finish();
    });
}

void QuitSequence::updaterReplied(bool terminate)
{
    if (!m_awaitingUpdater)
        return;
    if (!terminate)
        log(QStringLiteral("appTermination updaterDeclined action=terminate"));
    finish();
}

void QuitSequence::finish()
{
    if (m_terminated)
        return;
    // Clearing this turns the pending limit timer and any later updater reply into no-ops.
    m_awaitingUpdater = false;
    applicationWillTerminate();
    if (!m_steps.giveBackClipboard) {
        exitOnce();
        return;
    }
    // The limit is armed before the clipboard task starts; whichever ends first exits, and the
    // other finds m_exited set.
    m_timers.after(clipboardLimit, this, [this] {
        if (!m_exited)
            log(QStringLiteral("appTermination clipboardSilent action=exit"));
        exitOnce();
    });
    QCoro::connect(m_steps.giveBackClipboard(), this, [this] { exitOnce(); });
}

void QuitSequence::exitOnce()
{
    if (m_exited)
        return;
    m_exited = true;
    m_steps.exit(0);
}

void QuitSequence::eventLoopEnded()
{
    // After a normal quit the final steps have already run.
    if (!m_terminated)
        applicationWillTerminate();
}

void QuitSequence::applicationWillTerminate()
{
    m_terminated = true;
    m_steps.stopHealthChecks();
    m_steps.stopWatchdog();
    m_store.flushPersistence();
    m_steps.markCleanExit(QStringLiteral("applicationWillTerminate"));
}
