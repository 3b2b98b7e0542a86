/*
 * Times how long a recorder takes to be created, prepared and started and to show a first meter
 * signal, and reports the figures as key=value text. start() puts run() on a detached thread;
 * run() empties the log, checks the microphone permission, performs the chosen warm-up and then
 * takes three captures one after another. Lines go through emitLine(), which only appends, so the
 * log has to be created before the first one. Both ways out of run() call terminate(), which must
 * therefore be set.
 */
#include "harness/AudioStartupBenchmark.h"

#include "diagnostics/LogNumbers.h"
#include "platform/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString prefix = QStringLiteral("audioStartupBenchmark ");
const QString warmupArgument = QStringLiteral("--audio-startup-warmup=");
// The modes that warmupMode() can recognise. A new mode needs an entry here as well as a name in
// modeName(), or its argument is read as none.
constexpr AudioStartupBenchmark::WarmupMode modes[] = {
    AudioStartupBenchmark::WarmupMode::none, AudioStartupBenchmark::WarmupMode::engine,
    AudioStartupBenchmark::WarmupMode::recorderPrepare, AudioStartupBenchmark::WarmupMode::microphoneRecorder};

double milliseconds(Clock::duration span)
{
    // Goes through nanoseconds so that fractions survive: 1,234,567 ns gives 1.234567, which
    // oneDecimal() prints as 1.2.
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(span).count()) / 1'000'000.0;
}

QString oneDecimal(double value)
{
    return QString::asprintf("%.1f", value);
}

QString boolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    // A recording that was never written counts as 0 bytes.
    return info.exists() ? info.size() : 0;
}

// Stops the recorder and removes its file, whatever state it is in; errors are ignored.
void discard(const std::shared_ptr<AudioRecorder>& recorder, const QString& path)
{
    // The recorder is null when its creation failed; the path is still removed below, in case a
    // file was left there.
    if (recorder)
        recorder->deleteRecording();
    QFile::remove(path);
}

} // namespace

bool AudioStartupBenchmark::isRequested(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--measure-audio-startup"));
}

AudioStartupBenchmark::WarmupMode AudioStartupBenchmark::warmupMode(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (!argument.startsWith(warmupArgument))
            continue;
        // The first argument with the prefix decides. If its value matches no mode name, the
        // result is none, even when a later argument holds a valid one. The comparison is exact
        // and case-sensitive.
        const QString text = argument.mid(warmupArgument.size());
        for (const WarmupMode mode : modes) {
            if (modeName(mode) == text)
                return mode;
        }
        return WarmupMode::none;
    }
    return WarmupMode::none;
}

QString AudioStartupBenchmark::modeName(WarmupMode mode)
{
    switch (mode) {
    case WarmupMode::none:
        return QStringLiteral("none");
    case WarmupMode::engine:
        return QStringLiteral("engine");
    case WarmupMode::recorderPrepare:
        return QStringLiteral("recorder-prepare");
    case WarmupMode::microphoneRecorder:
        return QStringLiteral("microphone-recorder");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("none");
}

AudioStartupBenchmark::AudioStartupBenchmark(QStringList arguments, Services services)
    : m_arguments(std::move(arguments))
    , m_services(std::move(services))
{
}

void AudioStartupBenchmark::start(std::shared_ptr<AudioStartupBenchmark> benchmark)
{
    // The lambda holds a shared pointer, so the benchmark lives until run() returns even if the
    // caller drops its own pointer. Nothing joins the thread.
    std::thread([benchmark] { benchmark->run(); }).detach();
}

QString AudioStartupBenchmark::logPath() const
{
    return m_services.folder + QStringLiteral("/orvane-audio-startup-benchmark-%1.log").arg(m_services.processID);
}

QString AudioStartupBenchmark::recordingPath(const QString& namePrefix) const
{
    // The fresh UUID gives each recorder its own file, so no capture meets the leftovers of
    // another.
    return m_services.folder + QLatin1Char('/') + namePrefix + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
}

void AudioStartupBenchmark::run()
{
    // Created empty, or emptied; without it the lines go to standard output alone.
    if (PrivateFiles::ensureFolder(m_services.folder)) {
        // Only creates or empties the file. The descriptor is closed at once because emitLine()
        // opens the log anew for each line.
        const int fd = PrivateFiles::openForWriting(logPath(), O_WRONLY | O_CREAT | O_TRUNC);
        if (fd >= 0)
            ::close(fd);
    }
    emitLine(prefix + QStringLiteral("report=") + logPath());

    // Never asks: a benchmark that may not record says so and ends.
    if (!m_services.permission || m_services.permission->status() != MicrophoneAuthorization::authorized) {
        emitLine(prefix + QStringLiteral("skipped reason=microphone_not_authorized"));
        m_services.terminate();
        return;
    }
    // A missing callback and a callback that finds no device end the same way, with "unknown" for
    // both name and ID in the line below.
    const std::optional<InputDevice> device = m_services.defaultInput ? m_services.defaultInput() : std::nullopt;
    const WarmupMode mode = warmupMode(m_arguments);
    // All four values are passed to one arg() call, which replaces the markers in a single pass. A
    // device name that contains "%2" is therefore printed as it is; chained calls would substitute
    // into it.
    emitLine(prefix + QStringLiteral("started input=%1 inputID=%2 warmup=%3 captureMs=%4")
                          .arg(device ? device->name : QStringLiteral("unknown"), device ? device->id : QStringLiteral("unknown"),
                               modeName(mode), QString::number(captureMs)));
    performWarmup(mode);
    for (const char* label : {"firstCapture", "secondCapture", "thirdCapture"})
        measureCapture(QString::fromLatin1(label));
    emitLine(prefix + QStringLiteral("completed warmup=") + modeName(mode) + QStringLiteral(" deviceSwitch=not_exercised uploads=0"));
    m_services.terminate();
}

void AudioStartupBenchmark::performWarmup(WarmupMode mode)
{
    // Without a warm-up this is the only line; the warmupComplete line below belongs to the other
    // modes.
    if (mode == WarmupMode::none) {
        emitLine(prefix + QStringLiteral("warmup mode=none elapsedMs=0.0"));
        return;
    }
    // The clock runs until after discard(), so the elapsed time covers removal of the temporary
    // recording as well as the warm-up itself.
    const Clock::time_point started = Clock::now();
    const QString modeLine = prefix + QStringLiteral("warmup mode=") + modeName(mode);
    if (mode == WarmupMode::engine) {
        if (m_services.openInputOnce)
            m_services.openInputOnce();
    } else {
        const QString path = recordingPath(QStringLiteral("orvane-audio-startup-warmup"));
        std::shared_ptr<AudioRecorder> recorder;
        try {
            // On failure the recorder stays null, both branches below are skipped, and the
            // warmupComplete line is still written after the failure line.
            recorder = m_services.recorders->makeRecorder(path, AudioRecordingFormat {});
        } catch (const AudioRecorderError& error) {
            emitLine(modeLine + QStringLiteral(" failed=") + error.message());
        }
        if (recorder && mode == WarmupMode::recorderPrepare) {
            // This mode stops short of recording: the recorder is prepared and then discarded.
            emitLine(modeLine + QStringLiteral(" prepared=") + boolean(recorder->prepareToRecord()));
        } else if (recorder) {
            const bool prepared = recorder->prepareToRecord();
            // The && skips record() when preparation failed, so recordAccepted is then false as
            // well.
            const bool accepted = prepared && recorder->record(0.1);
            // A recording of 0.1 s is asked for, and the wait ends when the recorder reports it is
            // done, or after 350 ms at the latest.
            const Clock::time_point deadline = Clock::now() + 350ms;
            while (recorder->isRecording() && Clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            recorder->stop();
            emitLine(modeLine + QStringLiteral(" prepared=%1 recordAccepted=%2 sampledBytes=%3 uploaded=false tempFileDeleted=true")
                                    .arg(boolean(prepared), boolean(accepted), QString::number(fileSize(path))));
        }
        discard(recorder, path);
    }
    emitLine(prefix + QStringLiteral("warmupComplete mode=") + modeName(mode) + QStringLiteral(" elapsedMs=")
             + oneDecimal(milliseconds(Clock::now() - started)));
}

void AudioStartupBenchmark::measureCapture(const QString& label)
{
    const QString path = recordingPath(QStringLiteral("orvane-audio-startup"));
    const QString passLine = prefix + QStringLiteral("pass=") + label;
    // t0 is the origin of every totalMs in this pass, on the failure lines too, while the phase
    // times each have a start of their own.
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point createStarted = Clock::now();
    std::shared_ptr<AudioRecorder> recorder;
    try {
        recorder = m_services.recorders->makeRecorder(path, AudioRecordingFormat {});
    } catch (const AudioRecorderError& error) {
        emitLine(passLine + QStringLiteral(" failed=") + error.message() + QStringLiteral(" totalMs=")
                 + LogNumbers::shortestDecimal(milliseconds(Clock::now() - t0)));
        // There is no recorder to stop here, only a possible file to remove.
        discard(nullptr, path);
        return;
    }
    const double createMs = milliseconds(Clock::now() - createStarted);

    const Clock::time_point prepareStarted = Clock::now();
    const bool prepared = recorder->prepareToRecord();
    const double prepareMs = milliseconds(Clock::now() - prepareStarted);
    if (!prepared) {
        emitLine(passLine + QStringLiteral(" failedPhase=prepare totalMs=") + LogNumbers::shortestDecimal(milliseconds(Clock::now() - t0)));
        discard(recorder, path);
        return;
    }

    // The recorder meters every recording: no switch to turn on.
    const Clock::time_point r0 = Clock::now();
    // The recorder takes seconds: 350 ms becomes 0.35.
    const bool recording = recorder->record(captureMs / 1000.0);
    const Clock::time_point r1 = Clock::now();
    if (!recording) {
        // Uses r1, taken right after the call, so the total ends with the refused record().
        emitLine(passLine + QStringLiteral(" failedPhase=record totalMs=") + LogNumbers::shortestDecimal(milliseconds(r1 - t0)));
        discard(recorder, path);
        return;
    }

    // Polled, not observed: the first signal is known to about 5 ms.
    std::optional<double> firstSignal;
    // Counted from before record(), so the time spent inside that call uses up part of the 850 ms.
    // With a 350 ms capture, up to 500 ms are left for a slow start or a late stop.
    const Clock::time_point deadline = r0 + 850ms;
    if (recorder->isRecording()) {
        for (;;) {
            if (Clock::now() >= deadline)
                break;
            // Refreshes the levels before they are read; the loop repeats this on each round.
            recorder->updateMeters();
            // Only the first reading above the threshold is kept. Taking the larger of average and
            // peak lets either one count as signal; a reading of exactly -119.5 does not. The time
            // runs from r0, so firstSignalMeterMs includes recordCallMs.
            if (!firstSignal && std::max(recorder->averagePower(0), recorder->peakPower(0)) > thresholdDb)
                firstSignal = milliseconds(Clock::now() - r0);
            std::this_thread::sleep_for(5ms);
            if (!recorder->isRecording())
                break;
        }
    }
    recorder->stop();
    const float averagePower = recorder->averagePower(0);
    // Has to be read before discard() removes the file.
    const qint64 bytes = fileSize(path);
    // The measurement marker is a fixed text that report readers match as written.
    emitLine(passLine
             + QStringLiteral(" createMs=%1 prepareMs=%2 recordCallMs=%3 firstSignalMeterMs=%4 bytes=%5 averagePowerDb=%6")
                   .arg(oneDecimal(createMs), oneDecimal(prepareMs), oneDecimal(milliseconds(r1 - r0)),
                        firstSignal ? oneDecimal(*firstSignal) : QString::fromLatin1(noSignal), QString::number(bytes),
                        oneDecimal(averagePower))
             + QStringLiteral(" totalMs=") + LogNumbers::shortestDecimal(milliseconds(Clock::now() - t0))
             + QStringLiteral(" measurement=AVAudioRecorder.meter thresholdDb=-119.5 tempFileDeleted=true"));
    discard(recorder, path);
}

void AudioStartupBenchmark::emitLine(const QString& line)
{
    // The line is encoded once, with its newline, so standard output and the log receive the same
    // bytes.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    if (m_services.writeOutput)
        m_services.writeOutput(bytes);
    // Appended to the log made at the start; one that cannot be opened is skipped.
    const int fd = PrivateFiles::openForWriting(logPath(), O_WRONLY | O_APPEND);
    if (fd < 0)
        return;
    PrivateFiles::writeAll(fd, bytes);
    ::close(fd);
}
