#pragma once

#include "diagnostics/DebugLog.h"
#include "platform/Clock.h"
#include "platform/PlatformServices.h"
#include "platform/ProcessRelauncher.h"
#include "platform/StackSampler.h"
#include "platform/UserDefaults.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <memory>

// Watches, while diagnostic logging is on, whether the main thread still runs the work
// posted to it. Once a second it posts a ping to the main thread: a stall of 2 s is
// logged, at 4 s our stacks are sampled into "Diagnostics", and at 15 s, when the sample
// shows the main thread busy, the program ends and restarts itself (at most twice in
// ten minutes). Everything but the ping runs on the monitor's own thread.
class AppResponsivenessMonitor {
public:
    static constexpr qint64 stallThresholdMs = 2000;
    static constexpr qint64 sampleThresholdMs = 4000;
    static constexpr qint64 recoveryThresholdMs = 15000;
    static constexpr std::chrono::milliseconds tickInterval {1000};
    static constexpr std::chrono::milliseconds samplerDuration {2000};
    static constexpr std::chrono::milliseconds samplerInterval {10};
    static constexpr int retainedSamples = 20;
    static constexpr double recoveryWindowSeconds = 600;
    static constexpr int maximumRecoveriesInWindow = 2;
    static inline const QString recoveryHistoryKey = QStringLiteral("Orvane.diagnostics.automaticRecoveryHistory");
    static constexpr const char* disableRecoveryVariable = "ZENU_DISABLE_STALL_RECOVERY";
    static inline const QString sampleFilePrefix = QStringLiteral("main-thread-stall-");

    struct Environment {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<StackSampler> sampler;
        std::shared_ptr<ProcessRelauncher> relauncher;
        std::shared_ptr<UserDefaults> defaults;
        // Where stall samples go ("<Orvane>/Diagnostics").
        QString sampleFolder;
        DebugLog* debugLog = nullptr;
        qint64 pid = 0;
        // What a relaunch starts again.
        QString programPath;
        // The process's arguments, the executable first.
        QStringList arguments;
        // False in tests, which fire the timer themselves with `fireTimer()`.
        bool runsTimer = true;
    };

    explicit AppResponsivenessMonitor(Environment environment);
    ~AppResponsivenessMonitor();
    AppResponsivenessMonitor(const AppResponsivenessMonitor&) = delete;
    AppResponsivenessMonitor& operator=(const AppResponsivenessMonitor&) = delete;

    // The instance of the program, made on first use from the services given to
    // `useServicesForShared` (the installed ones otherwise).
    static AppResponsivenessMonitor& shared();
    static void useServicesForShared(const PlatformServices& services);
    static Environment processEnvironment(const PlatformServices& services);

    // Starts ticking when logging is on; a started monitor stays as it is. Returns at once.
    void start();
    // Returns once stopped. Never call it from the monitor's thread.
    void stop();
    // Pausing (system sleep, inactive session) stops the ticks; resuming restarts the
    // stall clock from now. Returns at once.
    void setPaused(bool paused, const QString& reason);

    // Test face.
    // Runs what one firing of the timer does, if the timer exists, and returns after it.
    void fireTimer();
    // Returns once everything queued on the monitor's thread so far has run.
    void waitForQueue();

private:
    class Core;
    QThread m_thread;
    std::shared_ptr<Core> m_core;
};
