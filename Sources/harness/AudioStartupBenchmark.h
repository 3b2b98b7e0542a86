#pragma once

#include "platform/audio/AudioRecorder.h"
#include "platform/audio/MicrophonePermission.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A developer benchmark ("--measure-audio-startup"): in a fresh launch, after an optional
// warm-up, three recorders of the program's own kind are created, prepared and started,
// and the time until their meter first shows a signal is taken. Plain lines go to
// standard output and to a log file of the process; then the program is asked to end.
class AudioStartupBenchmark {
public:
    enum class WarmupMode { none, engine, recorderPrepare, microphoneRecorder };

    // A launch argument exactly "--measure-audio-startup".
    static bool isRequested(const QStringList& arguments);
    // The first "--audio-startup-warmup=" argument's value, when it names a mode; else none.
    static WarmupMode warmupMode(const QStringList& arguments);
    static QString modeName(WarmupMode mode);

    // The input recorded when a recorder starts.
    struct InputDevice {
        QString name;
        QString id;
    };

    struct Services {
        std::shared_ptr<AudioRecorderFactory> recorders;
        std::shared_ptr<MicrophonePermission> permission;
        std::function<std::optional<InputDevice>()> defaultInput;
        // The "engine" warm-up: the input's stream set up and let go, no recorder.
        std::function<void()> openInputOnce;
        // Where the log file and the short-lived recordings go (made 0700 when missing).
        QString folder;
        qint64 processID = 0;
        // Standard output; the lines are written there first.
        std::function<void(const QByteArray& line)> writeOutput;
        // Asks the program to end; called from the benchmark's thread.
        std::function<void()> terminate;
    };

    static constexpr int captureMs = 350;
    static constexpr float thresholdDb = -119.5f;
    static constexpr const char* noSignal = "none";

    AudioStartupBenchmark(QStringList arguments, Services services);

    // Runs the benchmark on a thread of its own and returns at once.
    static void start(std::shared_ptr<AudioStartupBenchmark> benchmark);
    // The whole benchmark on the calling thread, ending with `terminate`.
    void run();

    QString logPath() const;

private:
    void performWarmup(WarmupMode mode);
    void measureCapture(const QString& label);
    QString recordingPath(const QString& namePrefix) const;
    void emitLine(const QString& line);

    QStringList m_arguments;
    Services m_services;
};
