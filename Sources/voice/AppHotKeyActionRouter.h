#pragma once

#include "hotkeys/HotKeyAction.h"

#include <QDateTime>
#include <QObject>

#include <deque>
#include <functional>
#include <optional>

class AppLogger;
class Clock;

// The hand-over point between the global hot keys, which start with the process, and
// the voice flow, which attaches its handlers once the main window exists. Actions that
// arrive before the attach, or while a delivery runs, wait in a short queue and are
// replayed in order; key-down preparations and their cancellations are never queued.
// Main thread only.
class AppHotKeyActionRouter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(HotKeyAction, const QDateTime&, std::optional<FunctionHotKeyContext>)>;
    using PreparationHandler = std::function<void(HotKeyAction, const QDateTime&)>;
    using CancellationHandler = std::function<void(HotKeyAction, const QString&)>;

    static constexpr int maximumPendingActionCount = 8;

    AppHotKeyActionRouter(const Clock& clock, AppLogger& logger, QObject* parent = nullptr);

    // Replaces the handlers; queued actions are replayed on a later turn of the event loop.
    void attach(Handler handler, PreparationHandler preparationHandler, CancellationHandler cancellationHandler);
    void route(HotKeyAction action, const QDateTime& triggeredAt, std::optional<FunctionHotKeyContext> context);
    void prepare(HotKeyAction action, const QDateTime& triggeredAt);
    void cancelPreparation(HotKeyAction action, const QString& reason);

    int pendingCount() const { return int(m_pending.size()); }
    bool isAttached() const { return bool(m_handler); }

private:
    struct Pending {
        HotKeyAction action;
        QDateTime triggeredAt;
        std::optional<FunctionHotKeyContext> context;
    };
    void drainPendingActions();

    const Clock& m_clock;
    AppLogger& m_logger;
    Handler m_handler;
    PreparationHandler m_preparationHandler;
    CancellationHandler m_cancellationHandler;
    std::deque<Pending> m_pending;
    bool m_isDrainingPendingActions = false;
};
