/*
 * Records PCM from the default input into a WAV file that exists from prepareToRecord() on and
 * grows fragment by fragment. record() starts a detached worker that reads from the server; what
 * it shares with the recorder sits in State, guarded by one mutex and kept alive by a shared_ptr
 * for whichever side ends last. The file descriptor has one owner at a time: whoever takes it
 * through takeFinishedFileLocked() syncs and closes it. A recorder serves one recording, since
 * stop() sets stopRequested for good.
 */
#include "platform/linux/audio/PulseAudioRecorder.h"

#include "platform/audio/AudioLevelMeter.h"
#include "platform/PrivateFiles.h"
#include "platform/audio/WavHeader.h"

#include <QFile>
#include <QFileInfo>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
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
    pa_simple* stream = nullptr;
    int fd = -1;
    bool recording = false;
    bool stopRequested = false;
    // Stays true until the worker has freed its stream, while recording turns false as soon as
    // stop() is called. In between, the worker still owns stream and fd.
    bool workerRunning = false;
    quint64 dataBytes = 0;
    quint64 maximumBytes = 0;
    AudioLevelMeter meter;
    std::function<void(int fd)> syncFile;

    int bytesPerSecond() const { return format.sampleRate * format.channels * format.bitsPerSample / 8; }

    // Writes the final sizes and hands the descriptor over; under the mutex. Readers see
    // the finished file from here on; only its way to the disk remains.
    int takeFinishedFileLocked()
    {
        if (fd < 0)
            return -1;
        patchHeaderLocked();
        return std::exchange(fd, -1);
    }

    // pwrite leaves the descriptor's file position alone, so the worker's next fragment still
    // lands at the end of the data.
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

// A record stream of the default input delivering 20 ms fragments; null when refused.
pa_simple* openRecordStream(const AudioRecordingFormat& format)
{
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = uint32_t(format.sampleRate);
    spec.channels = uint8_t(format.channels);
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    // Bytes per second divided by 50: 16000 Hz mono with 16 bits gives 32000 / 50 = 640, the
    // amount runWorker reads at a time. The fields set to -1 leave the choice to the server.
    attributes.fragsize = uint32_t(format.sampleRate * format.channels * format.bitsPerSample / 8 / 50);
    int error = 0;
    // libpulse bounds every exchange with the server by its own reply time-out.
    return pa_simple_new(nullptr, "Orvane", PA_STREAM_RECORD, nullptr, "Dictation", &spec, nullptr, &attributes, &error);
}

void runWorker(std::shared_ptr<PulseAudioRecorder::State> state, pa_simple* stream)
{
    const size_t fragment = size_t(state->bytesPerSecond() / 50); // 20 ms
    std::vector<char> buffer(fragment);
    for (;;) {
        int error = 0;
        // The read blocks, so it happens without the mutex and stop() can get in. The flags are
        // checked afterwards, and a fragment that arrives after the stop is dropped.
        const bool ok = pa_simple_read(stream, buffer.data(), buffer.size(), &error) == 0;
        std::lock_guard lock(state->mutex);
        if (!ok || state->stopRequested || state->fd < 0)
            break;
        size_t length = buffer.size();
        // The last fragment is cut to the limit: with 31700 of 32000 bytes written, 300 of its 640
        // bytes are kept.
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
    // Freed outside the mutex, as talking to the server can take time. Until state->stream is
    // cleared below, workerRunning is what keeps record() and stop() from using the pointer.
    pa_simple_free(stream);
    int fd = -1;
    {
        std::lock_guard lock(state->mutex);
        if (state->stream == stream)
            state->stream = nullptr;
        state->recording = false;
        state->workerRunning = false;
        fd = state->takeFinishedFileLocked();
    }
    if (fd >= 0) {
        state->syncFile(fd);
        ::close(fd);
    }
}

} // namespace

PulseAudioRecorder::PulseAudioRecorder(QString path, AudioRecordingFormat format, std::function<void(int fd)> syncFile)
    : m_state(std::make_shared<State>())
{
    m_state->path = std::move(path);
    m_state->format = format;
    m_state->syncFile = syncFile ? std::move(syncFile) : [](int fd) { ::fsync(fd); };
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
    // Connecting can block, so the mutex is let go and stop() stays quick. The descriptor stays in
    // State, so a call after a refused connection goes on with the same file instead of failing on
    // O_EXCL.
    lock.unlock();

    pa_simple* stream = openRecordStream(m_state->format);
    if (!stream)
        return false;

    lock.lock();
    // While the mutex was free, stop() may have taken the file, or another call may have set a
    // stream. This stream is then surplus, and the call succeeds only if no stop came.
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
    // Rounded down to whole frames: 1.23456 s at 32000 bytes a second gives 39505 bytes, which
    // becomes 39504 with 2-byte frames. A negative duration counts as 0.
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
    // Measures what has been written to the file, not the time passed: 48000 bytes at 32000 a
    // second are 1.5 s.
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
    m_state->recording = false;
    // The worker writes nothing after this point, so the file is final now. A running
    // worker closes it once its read returns; otherwise the sync and the stream's
    // goodbye to the server run on a thread of their own: the caller never waits on the disk.
    if (m_state->workerRunning)
        return;
    const int fd = m_state->takeFinishedFileLocked();
    pa_simple* idle = std::exchange(m_state->stream, nullptr);
    lock.unlock();
    if (fd < 0 && !idle)
        return;
    // The captured m_state keeps syncFile alive when the recorder is destroyed before this thread
    // is done.
    std::thread([state = m_state, fd, idle] {
        if (fd >= 0) {
            state->syncFile(fd);
            ::close(fd);
        }
        if (idle)
            pa_simple_free(idle);
    }).detach();
}

bool PulseAudioRecorder::deleteRecording()
{
    stop();
    // True as well when there was no file to begin with. A worker may still hold the descriptor;
    // Linux lets an open file be removed.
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

bool PulseAudioRecorderFactory::openInputOnce(const AudioRecordingFormat& format)
{
    pa_simple* stream = openRecordStream(format);
    if (!stream)
        return false;
    pa_simple_free(stream);
    return true;
}
