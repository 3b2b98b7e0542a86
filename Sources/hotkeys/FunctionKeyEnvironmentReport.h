#pragma once

#include "hotkeys/FunctionKeySystemBehavior.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class Clock;
class HotKeyDiagnosticLog;
class HotKeyEnvironment;
class SystemFnSetting;

// What surrounds the Fn key: the system's own setting for it, the keyboard layouts and input
// methods, other programs that listen to it. Written as one log line, off the caller's
// thread and at most every 5 s unless forced; read for the diagnostics page.
class FunctionKeyEnvironmentReport {
public:
    // Either may be null: nothing of it is known.
    FunctionKeyEnvironmentReport(SystemFnSetting* systemFnSetting, HotKeyEnvironment* environment, Clock& clock,
                                 HotKeyDiagnosticLog& log);
    // Waits for a line being written; the ones still queued are dropped.
    ~FunctionKeyEnvironmentReport();

    void log(const QString& reason, bool force);
    QString inputMethodProcesses() const;
    QString peerApps() const;

    std::optional<qint64> readSystemBehaviorValue();
    FunctionKeySystemBehavior systemBehavior();
    bool setSystemBehavior(const FunctionKeySystemBehavior& behavior);

private:
    QString inputSources(const QString& key) const;

    SystemFnSetting* const m_systemFnSetting;
    HotKeyEnvironment* const m_environment;
    Clock& m_clock;
    HotKeyDiagnosticLog& m_log;
    std::mutex m_lastLineLock;
    qint64 m_lastLineAt = 0; // wall-clock milliseconds
    std::shared_ptr<std::atomic<bool>> m_alive;
    SerialQueue m_queue {"Orvane.HotKeyEnvironmentLog"};
};
