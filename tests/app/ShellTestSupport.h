/*
 * Replaces the app's voice, diagnostics, alert and exit hooks with lambdas that write what was
 * asked into one recorder, and the updater with one whose answers a test sets. A test builds the
 * app from `options()`, drives it, then reads the recorder's lists. The lambdas keep a pointer to
 * the recorder, so it must outlive the app built from them, as must the timers and the logger.
 */
#pragma once

#include "updates/AppUpdater.h"
#include "app/OrvaneApp.h"
#include "support/CapturedLog.h"
#include "support/ManualMainTimers.h"
#include "support/TempDataRoot.h"

#include <QThread>

#include <mutex>

// What the shell asked of the voice side and of diagnostics, in order; tap checks come
// from two threads.
struct ShellRecorder {
    struct TapCheck {
        QString reason;
        bool onMainThread;
    };

    std::mutex mutex;
    QList<TapCheck> tapChecks;
    QStringList calls;
    QList<int> exits;
    QList<int> endedProcesses;
    QList<QPair<QString, QString>> alerts;
    bool voiceBusy = false;

    void call(const QString& what)
    {
        std::lock_guard lock(mutex);
        calls.append(what);
    }
    // Copies the reasons out under the lock, so a test can compare them while the other thread
    // still appends.
    QStringList tapReasons()
    {
        std::lock_guard lock(mutex);
        QStringList reasons;
        for (const TapCheck& check : tapChecks)
            reasons.append(check.reason);
        return reasons;
    }

    OrvaneApp::Options options(ManualMainTimers& timers, AppLogger& logger)
    {
        OrvaneApp::Options options;
        options.timers = &timers;
        options.logger = &logger;
        options.voice.ensureEventTapsAreHealthy = [this](const QString& reason) {
            std::lock_guard lock(mutex);
            tapChecks.append({reason, QThread::currentThread() == qApp->thread()});
        };
        options.voice.prepareAudioWarmUp = [this] { call(QStringLiteral("prepareAudio")); };
        options.voice.invalidateAudioWarmUp = [this] { call(QStringLiteral("invalidateAudio")); };
        // Read anew at each question, so a test can change `voiceBusy` after the app was built.
        options.voice.voiceInputBusy = [this] { return voiceBusy; };
        options.diagnostics.markLaunch = [this] { call(QStringLiteral("markLaunch")); };
        options.diagnostics.markCleanExit = [this](const QString& reason) { call(QStringLiteral("cleanExit ") + reason); };
        options.diagnostics.startWatchdog = [this] { call(QStringLiteral("startWatchdog")); };
        options.diagnostics.stopWatchdog = [this] { call(QStringLiteral("stopWatchdog")); };
        // Flag and reason share one string: pausing with the reason "sleep" is recorded as
        // "pauseWatchdog true sleep".
        options.diagnostics.pauseWatchdog = [this](bool paused, const QString& reason) {
            call(QStringLiteral("pauseWatchdog %1 %2").arg(paused ? "true" : "false", reason));
        };
        options.alert = [this](const QString& message, const QString& informative) { alerts.append({message, informative}); };
        options.exit = [this](int code) { exits.append(code); };
        options.endProcess = [this](int code) { endedProcesses.append(code); };
        return options;
    }
};

// An updater whose state and quit answer a test sets.
class ScriptedUpdater final : public AppUpdater {
public:
    using AppUpdater::AppUpdater;

    bool enabled() const override { return m_enabled; }
    TerminateReply shouldTerminate() override { return m_reply; }

    // Sets the new values before the signal goes out, so a slot that reads `enabled()` already
    // gets the scripted answer.
    void script(bool enabled, bool checking, bool ready)
    {
        m_enabled = enabled;
        setState(checking, ready);
        emit stateChanged();
    }
    void setReply(TerminateReply reply) { m_reply = reply; }
    // Gives the late answer to a quit that was put off with a `later` reply.
    void endCycle(bool terminate) { emit terminationReplied(terminate); }

private:
    bool m_enabled = false;
    TerminateReply m_reply = TerminateReply::now;
};
