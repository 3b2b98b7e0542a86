/*
 * Delivers hot key actions to the attached handler one at a time and in order. An action goes
 * straight through when a handler exists and no delivery is running; otherwise it joins the queue,
 * which is emptied after the current delivery or, following an attach, from a zero-delay timer.
 * The draining flag ties these paths together: while it is set, new actions line up behind older
 * ones.
 */
#include "voice/AppHotKeyActionRouter.h"

#include "diagnostics/AppLogger.h"

// The text is built inside a lambda, so the expression is evaluated only when the logger calls it.
#define LOG_LINE(expr) m_logger.log([&]() -> QString { return (expr); })
#include "platform/Clock.h"

#include <QPointer>
#include <QTimer>

AppHotKeyActionRouter::AppHotKeyActionRouter(const Clock& clock, AppLogger& logger, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_logger(logger)
{
}

void AppHotKeyActionRouter::attach(
    Handler handler, PreparationHandler preparationHandler, CancellationHandler cancellationHandler)
{
    m_handler = std::move(handler);
    m_preparationHandler = std::move(preparationHandler);
    m_cancellationHandler = std::move(cancellationHandler);
    // The macro takes a single expression, so the loop is wrapped in a lambda that is called on
    // the spot.
    LOG_LINE([this] {
        QStringList titles;
        for (const Pending& entry : m_pending)
            titles.append(hotKeyActionTitle(entry.action));
        return QStringLiteral("hotkey router attached pendingCount=") + QString::number(m_pending.size())
            + QStringLiteral(" pending=") + titles.join(QLatin1Char(','));
    }());
    // If the flag is already set, a replay is scheduled or a delivery is running, and its drain
    // will pick up the new handler.
    if (m_pending.empty() || m_isDrainingPendingActions)
        return;
    // Set before the timer fires, so an action routed in between queues up instead of overtaking
    // the waiting ones.
    m_isDrainingPendingActions = true;
    QTimer::singleShot(0, this, [guard = QPointer<AppHotKeyActionRouter>(this)] {
        if (guard)
            guard->drainPendingActions();
    });
}

void AppHotKeyActionRouter::route(
    HotKeyAction action, const QDateTime& triggeredAt, std::optional<FunctionHotKeyContext> context)
{
    // A trigger time later than the clock's present is logged as a delay of 0.
    LOG_LINE(QStringLiteral("hotkey mainReceived action=") + hotKeyActionTitle(action) + QStringLiteral(" gesture=")
        + (context ? context->gestureID.toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("nil"))
        + QStringLiteral(" delayMs=") + QString::number(std::max<qint64>(0, triggeredAt.msecsTo(m_clock.now()))));
    if (m_handler && !m_isDrainingPendingActions) {
        // If the handler itself causes another route call, that action is queued, not delivered
        // inside this one; the drain below then replays it.
        m_isDrainingPendingActions = true;
        m_handler(action, triggeredAt, context);
        drainPendingActions();
        return;
    }
    // The oldest action gives way: with a limit of 8, nine waiting actions leave the second to the
    // ninth.
    if (int(m_pending.size()) >= maximumPendingActionCount) {
        const Pending dropped = m_pending.front();
        m_pending.pop_front();
        LOG_LINE(QStringLiteral("hotkey router queue overflow dropped=") + hotKeyActionTitle(dropped.action)
            + QStringLiteral(" limit=") + QString::number(maximumPendingActionCount));
    }
    m_pending.push_back({action, triggeredAt, context});
    LOG_LINE(QStringLiteral("hotkey router queued action=") + hotKeyActionTitle(action) + QStringLiteral(" reason=")
        + (m_handler ? QStringLiteral("replaying") : QStringLiteral("contentNotReady"))
        + QStringLiteral(" pendingCount=") + QString::number(m_pending.size()));
}

// Unlike route, this ignores the draining flag, so a preparation can reach its handler while older
// actions still wait.
void AppHotKeyActionRouter::prepare(HotKeyAction action, const QDateTime& triggeredAt)
{
    if (m_preparationHandler) {
        m_preparationHandler(action, triggeredAt);
        return;
    }
    LOG_LINE(QStringLiteral("hotkey router preparation skipped action=") + hotKeyActionTitle(action)
        + QStringLiteral(" reason=contentNotReady"));
}

void AppHotKeyActionRouter::cancelPreparation(HotKeyAction action, const QString& reason)
{
    if (m_cancellationHandler)
        m_cancellationHandler(action, reason);
}

// Expects the draining flag to be set by the caller and clears it at the end. If the handler is
// empty, the entries stay queued until a later attach.
void AppHotKeyActionRouter::drainPendingActions()
{
    // The handler is read afresh for each entry; entries routed meanwhile join this loop.
    while (!m_pending.empty() && m_handler) {
        const Pending entry = m_pending.front();
        // Removed before the call, because the handler may route more actions and an overflow
        // would then drop the front entry.
        m_pending.pop_front();
        // The copy keeps the callable alive if it calls attach and so replaces m_handler while
        // running.
        const Handler handler = m_handler;
        handler(entry.action, entry.triggeredAt, entry.context);
    }
    m_isDrainingPendingActions = false;
}
