#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class AppLogger;
class AppUpdater;
class AssistantStore;
class MainTimers;

// The one orderly way out for every kind of quit: the updater may ask to finish its cycle
// first, a limit ends that wait, and the end runs once.
class QuitSequence : public QObject {
    Q_OBJECT
public:
    // What the end stops and writes, in this order.
    struct Steps {
        std::function<void()> stopHealthChecks;
        std::function<void()> stopWatchdog;
        std::function<void(const QString& reason)> markCleanExit;
        // Lets a delivery in flight end and writes a held user's clipboard back, before the
        // clipboard manager is asked to save what is on it at the exit.
        std::function<QCoro::Task<>()> giveBackClipboard;
        // Ends the event loop with the code.
        std::function<void(int code)> exit;
    };

    // A quit the updater asked to wait for ends the process after this at the latest.
    static constexpr std::chrono::milliseconds terminationLimit {5000};
    // The clipboard's step ends the process after this at the latest.
    static constexpr std::chrono::milliseconds clipboardLimit {2000};

    QuitSequence(AppUpdater& updater, AssistantStore& store, MainTimers& timers, AppLogger& logger, Steps steps);

    // The updater's answer, then the end.
    void request();
    // The desktop session asks to save before a logout it may still cancel.
    void commitDataRequested();
    // The event loop ended without a quit (the platform plugin going away).
    void eventLoopEnded();
    bool terminated() const { return m_terminated; }

private:
    void updaterReplied(bool terminate);
    void finish();
    void applicationWillTerminate();
    void exitOnce();
    void log(const QString& message);

    AppUpdater& m_updater;
    AssistantStore& m_store;
    MainTimers& m_timers;
    AppLogger& m_logger;
    Steps m_steps;
    bool m_awaitingUpdater = false;
    bool m_terminated = false;
    bool m_exited = false;
};
