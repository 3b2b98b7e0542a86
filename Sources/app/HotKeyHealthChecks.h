#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class MainTimers;
class SerialQueue;

// The hot keys' health checks, run off the main thread on their own queue: on a timer
// and after the system's wake and session switches.
class HotKeyHealthChecks {
public:
    using Check = std::function<void(const QString& reason)>;

    HotKeyHealthChecks();
    ~HotKeyHealthChecks();

    // Every `interval` from now, with the reason "watchdog".
    void start(MainTimers& timers, std::chrono::milliseconds interval, std::chrono::milliseconds leeway, Check check);
    void stop();
    void run(Check check, QString reason);
    // Returns after every check queued so far has run.
    void drain();

private:
    std::unique_ptr<SerialQueue> m_queue;
    std::unique_ptr<QObject> m_timer;
};
