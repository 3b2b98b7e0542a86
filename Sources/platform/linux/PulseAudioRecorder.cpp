#include "platform/linux/PulseAudioRecorder.h"

#include "platform/AudioLevelMeter.h"
#include "platform/PrivateFiles.h"
#include "platform/WavHeader.h"

#include <QFile>
#include <QFileInfo>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Shared by the recorder and its worker thread. A worker blocked in a read of a
// stalled server may outlive the recorder; it then only frees its stream.
struct PulseAudioRecorder::State {
    QString path;
    AudioRecordingFormat format;

    mutable std::mutex mutex;
    std::condition_variable workerEnded;
    pa_simple* stream = nullptr;
    int fd = -1;
    bool recording = false;
    bool stopRequested = false;
    bool workerRunning = false;
    quint64 dataBytes = 0;
    quint64 maximumBytes = 0;
    AudioLevelMeter meter;

    int bytesPerSecond() const { return format.sampleRate * format.channels * format.bitsPerSample / 8; }

    // Writes the final sizes and closes the file; under the mutex.
    void closeFileLocked()
    {
        if (fd < 0)
            return;
        patchHeaderLocked();
        ::fsync(fd);
        ::close(fd);
        fd = -1;
    }

    void patchHeaderLocked()
    {
        const quint32 size = quint32(dataBytes);
        const QByteArray riff = WavHeader::riffSizeField(size);
        const QByteArray data = WavHeader::dataSizeField(size);
        [[maybe_unused]] ssize_t a = ::pwrite(fd, riff.constData(), 4, WavHeader::riffSizeOffset);
        [[maybe_unused]] ssize_t b = ::pwrite(fd, data.constData(), 4, WavHeader::dataSizeOffset);
    }
};

namespace {

void runWorker(std::shared_ptr<PulseAudioRecorder::State> state, pa_simple* stream)
{
    const size_t fragment = size_t(state->bytesPerSecond() / 50); // 20 ms
    std::vector<char> buffer(fragment);
    for (;;) {
        int error = 0;
        const bool ok = pa_simple_read(stream, buffer.data(), buffer.size(), &error) == 0;
        std::lock_guard lock(state->mutex);
        if (!ok || state->stopRequested || state->fd < 0)
            break;
        size_t length = buffer.size();
        if (state->dataBytes + length > state->maximumBytes)
            length = size_t(state->maximumBytes - state->dataBytes);
        if (!PrivateFiles::writeAll(state->fd, QByteArray::fromRawData(buffer.data(), qsizetype(length))))
            break;
        state->dataBytes += length;
        state->patchHeaderLocked();
        state->meter.add(reinterpret_cast<const std::int16_t*>(buffer.data()), length / 2);
        if (state->dataBytes >= state->maximumBytes)
            break;
    }
    pa_simple_free(stream);
    std::lock_guard lock(state->mutex);
    if (state->stream == stream)
        state->stream = nullptr;
    state->recording = false;
    state->workerRunning = false;
    state->closeFileLocked();
    state->workerEnded.notify_all();
}

} // namespace

PulseAudioRecorder::PulseAudioRecorder(QString path, AudioRecordingFormat format)
    : m_state(std::make_shared<State>())
{
    m_state->path = std::move(path);
    m_state->format = format;
}

PulseAudioRecorder::~PulseAudioRecorder()
{
    stop();
}

QString PulseAudioRecorder::path() const
{
    return m_state->path;
}

bool PulseAudioRecorder::prepareToRecord()
{
    std::unique_lock lock(m_state->mutex);
    if (m_state->stream)
        return true;
    if (m_state->stopRequested)
        return false;
    if (m_state->fd < 0) {
        // A new private file; an existing one is never reused.
        const int fd = ::open(QFile::encodeName(m_state->path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray header = WavHeader::build(m_state->format, 0);
        if (!PrivateFiles::writeAll(fd, header)) {
            ::close(fd);
            return false;
        }
        m_state->fd = fd;
    }
    lock.unlock();

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = uint32_t(m_state->format.sampleRate);
    spec.channels = uint8_t(m_state->format.channels);
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(m_state->bytesPerSecond() / 50);
    int error = 0;
    // libpulse bounds every exchange with the server by its own reply time-out.
    pa_simple* stream = pa_simple_new(nullptr, "Orvane", PA_STREAM_RECORD, nullptr, "Dictation", &spec, nullptr,
                                      &attributes, &error);
    if (!stream)
        return false;

    lock.lock();
    if (m_state->stopRequested || m_state->stream) {
        lock.unlock();
        pa_simple_free(stream);
        return !m_state->stopRequested;
    }
    m_state->stream = stream;
    return true;
}

bool PulseAudioRecorder::record(double maximumDurationSeconds)
{
    if (!prepareToRecord())
        return false;
    std::lock_guard lock(m_state->mutex);
    if (m_state->recording)
        return true;
    if (m_state->workerRunning || !m_state->stream || m_state->fd < 0)
        return false;
    const quint64 frameBytes = quint64(m_state->format.channels * m_state->format.bitsPerSample / 8);
    const quint64 maximum = quint64(std::max(0.0, maximumDurationSeconds) * m_state->bytesPerSecond());
    m_state->maximumBytes = maximum - maximum % frameBytes;
    m_state->recording = true;
    m_state->workerRunning = true;
    std::thread(runWorker, m_state, m_state->stream).detach();
    return true;
}

bool PulseAudioRecorder::isRecording() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->recording;
}

double PulseAudioRecorder::currentTime() const
{
    std::lock_guard lock(m_state->mutex);
    return double(m_state->dataBytes) / m_state->bytesPerSecond();
}

void PulseAudioRecorder::updateMeters()
{
    std::lock_guard lock(m_state->mutex);
    m_state->meter.update();
}

float PulseAudioRecorder::averagePower(int) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->meter.averagePower();
}

float PulseAudioRecorder::peakPower(int) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->meter.peakPower();
}

void PulseAudioRecorder::stop()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stopRequested = true;
    if (m_state->workerRunning) {
        // The worker notices within one 20 ms fragment; a stalled server is not waited for.
        m_state->workerEnded.wait_for(lock, std::chrono::milliseconds(500), [&] { return !m_state->workerRunning; });
    }
    m_state->recording = false;
    m_state->closeFileLocked();
    pa_simple* idle = m_state->workerRunning ? nullptr : m_state->stream;
    m_state->stream = nullptr;
    lock.unlock();
    if (idle)
        pa_simple_free(idle);
}

bool PulseAudioRecorder::deleteRecording()
{
    stop();
    return QFile::remove(m_state->path) || !QFileInfo::exists(m_state->path);
}

std::shared_ptr<AudioRecorder> PulseAudioRecorderFactory::makeRecorder(const QString& path,
                                                                        const AudioRecordingFormat& format)
{
    if (format.bitsPerSample != 16 || format.channels < 1 || format.sampleRate <= 0)
        throw AudioRecorderError(QStringLiteral("unsupported recording format"));
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        throw AudioRecorderError(QStringLiteral("recording folder missing: ") + QFileInfo(path).absolutePath());
    return std::make_shared<PulseAudioRecorder>(path, format);
}
