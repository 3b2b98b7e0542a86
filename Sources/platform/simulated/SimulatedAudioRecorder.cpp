/*
 * Simulates recording by writing the whole WAV file at the start and deriving the elapsed time
 * from a clock. The factory holds the script (refusals, PCM, meter readings), and its recorders
 * draw on it through a reference, so it must outlive them. Recorder and factory each have a mutex;
 * a recorder may take the factory's while holding its own, so factory code must not lock a
 * recorder under its own mutex.
 */
#include "platform/simulated/SimulatedAudioRecorder.h"

#include "platform/audio/AudioLevelMeter.h"
#include "platform/PrivateFiles.h"
#include "platform/audio/WavHeader.h"

#include <QFile>

#include <algorithm>

SimulatedAudioRecorder::SimulatedAudioRecorder(SimulatedAudioRecorderFactory& factory, QString path,
                                               AudioRecordingFormat format)
    : m_factory(factory)
    , m_path(std::move(path))
    , m_format(format)
{
}

bool SimulatedAudioRecorder::prepareToRecord()
{
    QMutexLocker lock(&m_mutex);
    if (m_prepared)
        return true;
    // Checked after m_prepared, so repeated calls on a prepared recorder use up no scripted
    // refusal.
    if (m_factory.consumePreparationRefusal())
        return false;
    if (!PrivateFiles::writeAtomically(m_path, WavHeader::build(m_format, 0)))
        return false;
    m_prepared = true;
    return true;
}

bool SimulatedAudioRecorder::record(double maximumDurationSeconds)
{
    // Runs before the lock is taken, because prepareToRecord locks the same non-recursive mutex
    // and would deadlock.
    if (!prepareToRecord())
        return false;
    QMutexLocker lock(&m_mutex);
    if (m_recording)
        return true;
    // A stopped recorder can't start again, and the short circuit leaves the scripted refusal for
    // another recorder.
    if (m_stopped || m_factory.consumeRecordRefusal())
        return false;
    const QByteArray pcm = m_factory.source();
    QByteArray file = WavHeader::build(m_format, quint32(pcm.size()));
    file.append(pcm);
    // Replaces the header-only file from preparation with a header that carries the real PCM size.
    if (!PrivateFiles::writeAtomically(m_path, file))
        return false;
    m_recording = true;
    m_maximumDuration = maximumDurationSeconds;
    m_startedUptime = m_factory.m_clock.uptime();
    return true;
}

bool SimulatedAudioRecorder::isRecording() const
{
    QMutexLocker lock(&m_mutex);
    // Reaching the limit ends recording without a stop() call: with a maximum of 5 s, a start at
    // uptime 100 and a clock at 107, elapsed is clamped to 5, and 5 < 5 is false.
    return m_recording && elapsedLocked() < m_maximumDuration;
}

// The caller must hold m_mutex.
double SimulatedAudioRecorder::elapsedLocked() const
{
    if (!m_recording)
        return m_stoppedElapsed;
    return std::clamp(m_factory.m_clock.uptime() - m_startedUptime, 0.0, m_maximumDuration);
}

double SimulatedAudioRecorder::currentTime() const
{
    QMutexLocker lock(&m_mutex);
    return elapsedLocked();
}

void SimulatedAudioRecorder::updateMeters()
{
    std::pair<float, float> reading;
    // Takes a scripted reading even when not recording; that reading is then replaced by the floor
    // below.
    if (auto scripted = m_factory.nextScriptedMeter())
        reading = *scripted;
    else
        reading = m_factory.sourceLevels();
    QMutexLocker lock(&m_mutex);
    if (!m_recording)
        reading = {AudioLevelMeter::floorDecibels, AudioLevelMeter::floorDecibels};
    m_average = reading.first;
    m_peak = reading.second;
}

float SimulatedAudioRecorder::averagePower(int) const
{
    QMutexLocker lock(&m_mutex);
    return m_average;
}

float SimulatedAudioRecorder::peakPower(int) const
{
    QMutexLocker lock(&m_mutex);
    return m_peak;
}

void SimulatedAudioRecorder::stop()
{
    QMutexLocker lock(&m_mutex);
    // Must precede clearing m_recording, after which elapsedLocked returns the stored value. That
    // also makes a second stop() keep the first time.
    m_stoppedElapsed = elapsedLocked();
    m_recording = false;
    m_stopped = true;
}

bool SimulatedAudioRecorder::deleteRecording()
{
    stop();
    // A file that is already gone counts as deleted.
    return QFile::remove(m_path) || !QFile::exists(m_path);
}

bool SimulatedAudioRecorder::wasStopped() const
{
    QMutexLocker lock(&m_mutex);
    return m_stopped;
}

SimulatedAudioRecorderFactory::SimulatedAudioRecorderFactory(Clock& clock)
    : m_clock(clock)
{
}

std::shared_ptr<AudioRecorder> SimulatedAudioRecorderFactory::makeRecorder(const QString& path,
                                                                            const AudioRecordingFormat& format)
{
    QMutexLocker lock(&m_mutex);
    const QDeadlineTimer deadline(10000);
    ++m_heldCreations;
    // Waiting releases the mutex, so releaseCreations can get in, and the loop absorbs spurious
    // wake-ups. The deadline runs on real time, not m_clock; once it expires, creation goes ahead.
    while (m_holdCreations && !deadline.hasExpired())
        m_released.wait(&m_mutex, deadline);
    --m_heldCreations;
    ++m_creations;
    // Checked after the wait, so a failure scripted during a hold still applies. Failed creations
    // are counted too.
    if (m_failCreations > 0) {
        --m_failCreations;
        throw AudioRecorderError(m_failMessage);
    }
    auto recorder = std::make_shared<SimulatedAudioRecorder>(*this, path, format);
    m_recorders.append(recorder);
    return recorder;
}

void SimulatedAudioRecorderFactory::holdCreations()
{
    QMutexLocker lock(&m_mutex);
    m_holdCreations = true;
}

int SimulatedAudioRecorderFactory::heldCreations() const
{
    QMutexLocker lock(&m_mutex);
    // makeRecorder raises the counter even without a hold, so it only means something while one is
    // on.
    return m_holdCreations ? m_heldCreations : 0;
}

void SimulatedAudioRecorderFactory::releaseCreations()
{
    QMutexLocker lock(&m_mutex);
    m_holdCreations = false;
    m_released.wakeAll();
}

void SimulatedAudioRecorderFactory::failNextCreations(int count, const QString& message)
{
    QMutexLocker lock(&m_mutex);
    m_failCreations = count;
    m_failMessage = message;
}

void SimulatedAudioRecorderFactory::refuseNextPreparations(int count)
{
    QMutexLocker lock(&m_mutex);
    m_refusePreparations = count;
}

void SimulatedAudioRecorderFactory::refuseNextRecords(int count)
{
    QMutexLocker lock(&m_mutex);
    m_refuseRecords = count;
}

void SimulatedAudioRecorderFactory::setSource(const QByteArray& pcm)
{
    QMutexLocker lock(&m_mutex);
    m_source = pcm;
}

void SimulatedAudioRecorderFactory::scriptMeters(const QList<std::pair<float, float>>& readings)
{
    QMutexLocker lock(&m_mutex);
    // Replaces any readings not yet used.
    m_meters.assign(readings.begin(), readings.end());
}

int SimulatedAudioRecorderFactory::creations() const
{
    QMutexLocker lock(&m_mutex);
    return m_creations;
}

QList<std::shared_ptr<SimulatedAudioRecorder>> SimulatedAudioRecorderFactory::recorders() const
{
    QMutexLocker lock(&m_mutex);
    return m_recorders;
}

// Tests and decrements under one lock, so a count of 2 refuses exactly two preparations, even
// across threads.
bool SimulatedAudioRecorderFactory::consumePreparationRefusal()
{
    QMutexLocker lock(&m_mutex);
    if (m_refusePreparations <= 0)
        return false;
    --m_refusePreparations;
    return true;
}

bool SimulatedAudioRecorderFactory::consumeRecordRefusal()
{
    QMutexLocker lock(&m_mutex);
    if (m_refuseRecords <= 0)
        return false;
    --m_refuseRecords;
    return true;
}

std::optional<std::pair<float, float>> SimulatedAudioRecorderFactory::nextScriptedMeter()
{
    QMutexLocker lock(&m_mutex);
    if (m_meters.empty())
        return std::nullopt;
    const auto reading = m_meters.front();
    m_meters.pop_front();
    return reading;
}

std::pair<float, float> SimulatedAudioRecorderFactory::sourceLevels() const
{
    const QByteArray pcm = source();
    AudioLevelMeter meter;
    // Halving bytes gives 16-bit samples and drops an odd last byte: 7 bytes make 3 samples.
    meter.add(reinterpret_cast<const std::int16_t*>(pcm.constData()), std::size_t(pcm.size() / 2));
    meter.update();
    return {meter.averagePower(), meter.peakPower()};
}

QByteArray SimulatedAudioRecorderFactory::source() const
{
    QMutexLocker lock(&m_mutex);
    return m_source;
}
