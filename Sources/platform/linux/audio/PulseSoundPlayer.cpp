/*
 * Plays WAV files through one PulseAudio connection that the players in the process share.
 * WavPcm::read() loads the samples, and each PulseSoundPlayer keeps them in memory and writes them
 * to a corked stream, which play() then uncorks. The end of playback is learnt from a drain
 * request, whose answer reaches drainedLocked(). The loop thread's callbacks work on the same
 * player state as the callers, so the loop's lock guards it: methods ending in Locked expect it to
 * be held, and the public ones that touch the stream take it.
 */
#include "platform/linux/audio/PulseSoundPlayer.h"

#include <QFile>
#include <QtEndian>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// Walks the chunks after the 12-byte RIFF header until it meets the data chunk. Only 16-bit PCM
// with one or two channels passes, and the fmt chunk has to come before the data; anything else
// yields nullopt.
std::optional<WavPcm> WavPcm::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;
    WavPcm pcm;
    bool format = false;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        // The size comes from the file, so it is compared with the bytes that are left. A chunk
        // claiming more than the file holds is rejected before its body is read.
        if (qsizetype(size) > bytes.size() - body)
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            const auto tag = qFromLittleEndian<quint16>(bytes.constData() + body);
            pcm.channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            pcm.sampleRate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
            const auto bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
            format = tag == 1 && bits == 16 && pcm.channels > 0 && pcm.channels <= 2 && pcm.sampleRate > 0;
        } else if (id == "data") {
            if (!format)
                return std::nullopt;
            const qsizetype frame = 2 * pcm.channels;
            // A partial frame at the end is dropped: 1003 bytes of stereo, at 4 per frame, become
            // 1000.
            pcm.samples = bytes.mid(body, qsizetype(size) / frame * frame);
            return pcm;
        }
        // RIFF pads chunks to an even length without counting the pad byte, so a size of 5 moves
        // on by 6.
        at = body + qsizetype(size) + (size & 1);
    }
    return std::nullopt;
}

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The process's one connection to the sound server.
class PulseConnection {
public:
    static PulseConnection& shared()
    {
        static PulseConnection connection;
        return connection;
    }

    pa_threaded_mainloop* loop() const { return m_loop; }

    // With the loop locked: a ready context, connecting again after a failure; none at
    // the deadline.
    pa_context* readyContextLocked(SteadyClock::time_point deadline)
    {
        if (!m_loop)
            return nullptr;
        // A context that failed or was closed does not recover, so it is replaced. One that was
        // still connecting when an earlier deadline passed is kept and waited for again.
        if (m_context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        if (!m_context) {
            m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Orvane");
            if (!m_context)
                return nullptr;
            pa_context_set_state_callback(m_context, [](pa_context*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            }, m_loop);
            if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                return nullptr;
        }
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) || SteadyClock::now() >= deadline)
                return nullptr;
            waitLocked();
        }
        return m_context;
    }

    // Lets the loop run for a moment; the loop's callbacks signal to end it sooner.
    void waitLocked()
    {
        // The loop thread cannot run callbacks while the lock is held, so it is let go here. The
        // lock is recursive: a caller must hold it exactly once and must not be the loop thread.
        // Callbacks may have changed the state by the return, so callers check it again.
        pa_threaded_mainloop_unlock(m_loop);
        std::this_thread::sleep_for(2ms);
        pa_threaded_mainloop_lock(m_loop);
    }

private:
    PulseConnection()
    {
        m_loop = pa_threaded_mainloop_new();
        if (m_loop && pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }
    // Lives until the process ends; the loop thread stops with it.

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

// Holds the loop's lock for a scope. A null loop is skipped, so players can still be called when
// no loop could be started.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop)
        : m_loop(loop)
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~Locked()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }

private:
    pa_threaded_mainloop* m_loop;
};

class PulseSoundPlayer final : public SoundPlayer {
public:
    explicit PulseSoundPlayer(WavPcm pcm)
        : m_pcm(std::move(pcm))
    {
    }

    ~PulseSoundPlayer() override
    {
        // With the lock held no callback is running, and dropping the stream removes those that
        // carry a pointer to this player, so none can reach it afterwards.
        Locked lock(PulseConnection::shared().loop());
        m_finished = nullptr;
        dropStreamLocked();
    }

    float volume() const override { return m_volume; }
    // The volume is applied as samples are written, not as they play: those already handed to the
    // stream keep the one they were scaled with.
    void setVolume(float volume) override { m_volume = std::clamp(volume, 0.0f, 1.0f); }

    bool prepareToPlay() override
    {
        Locked lock(PulseConnection::shared().loop());
        return readyStreamLocked(SteadyClock::now() + 2s);
    }

    bool play() override
    {
        Locked lock(PulseConnection::shared().loop());
        if (m_ended) {
            // Played to the end already: a fresh fill from the start.
            dropStreamLocked();
            m_position = 0;
            m_ended = false;
        }
        const SteadyClock::time_point deadline = SteadyClock::now() + 2s;
        if (!readyStreamLocked(deadline))
            return false;
        return startLocked(deadline);
    }

    void pause() override
    {
        Locked lock(PulseConnection::shared().loop());
        if (!m_stream || !m_playing)
            return;
        // Taken while m_playing is still true, or the stretch since the last start would be lost.
        // Started at 0 and paused after 0.4 s, the next start counts on from 0.4.
        m_playedBefore = currentTimeLocked();
        m_playing = false;
        // Makes the drain requested at the last start stale, so a late answer to it is not taken
        // for the end of the cue.
        ++m_drainGeneration;
        operationDone(pa_stream_cork(m_stream, 1, nullptr, nullptr));
    }

    bool isPlaying() const override
    {
        Locked lock(PulseConnection::shared().loop());
        return m_playing;
    }

    double currentTime() const override
    {
        Locked lock(PulseConnection::shared().loop());
        return currentTimeLocked();
    }

    void setCurrentTime(double seconds) override
    {
        Locked lock(PulseConnection::shared().loop());
        const qsizetype frame = 2 * m_pcm.channels;
        // Seeks to whole frames: 0.5 s at 44100 Hz stereo is 22050 frames of 4 bytes, so byte
        // 88200. A negative time lands on 0, and one past the end on the size.
        const qsizetype offset = std::clamp<qsizetype>(qsizetype(seconds * m_pcm.sampleRate) * frame, 0, m_pcm.samples.size());
        m_playedBefore = double(offset) / (frame * m_pcm.sampleRate);
        // A prepared stream already holds the file from there.
        if (m_stream && !m_startedSinceFill && !m_ended && m_filledFrom == offset)
            return;
        // A new stream filled from the offset: flushing a used one loses the refill's start.
        const bool wasPlaying = m_playing;
        dropStreamLocked();
        m_playing = false;
        m_ended = false;
        m_position = offset;
        const SteadyClock::time_point deadline = SteadyClock::now() + 2s;
        if (!readyStreamLocked(deadline) || !wasPlaying)
            return;
        startLocked(deadline);
    }

    double duration() const override { return m_pcm.duration(); }

    void setFinishedHandler(std::function<void(bool)> handler) override
    {
        Locked lock(PulseConnection::shared().loop());
        m_finished = std::move(handler);
    }

private:
    double currentTimeLocked() const
    {
        // Reckoned by the local clock since the confirmed start, without asking the server. The
        // cap covers the time between the last sample and the drain's answer.
        double time = m_playedBefore;
        if (m_playing)
            time += std::chrono::duration<double>(SteadyClock::now() - m_playStartedAt).count();
        return std::min(time, duration());
    }

    // Uncorks and waits for the server to confirm: a stream whose server has just died
    // still reads ready until the loop sees the closed socket, and must not count as playing.
    bool startLocked(SteadyClock::time_point deadline)
    {
        PulseConnection& connection = PulseConnection::shared();
        auto* answer = new UncorkAnswer;
        pa_operation* operation = pa_stream_cork(m_stream, 0, [](pa_stream*, int success, void* data) {
            static_cast<UncorkAnswer*>(data)->success = success != 0;
        }, answer);
        if (!operation) {
            delete answer;
            dropStreamLocked();
            return false;
        }
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && SteadyClock::now() < deadline)
            connection.waitLocked();
        // Read before the cancel below, which changes the operation's state. An uncork that was
        // refused or came too late drops the stream, so that the next play() builds a new one.
        const bool confirmed = pa_operation_get_state(operation) == PA_OPERATION_DONE && answer->success;
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            // A late answer must find its callback gone, not a freed flag.
            pa_operation_set_state_callback(operation, nullptr, nullptr);
            pa_operation_cancel(operation);
        }
        pa_operation_unref(operation);
        delete answer;
        if (!confirmed) {
            dropStreamLocked();
            return false;
        }
        m_playing = true;
        m_playStartedAt = SteadyClock::now();
        requestDrainLocked();
        return true;
    }

    static void operationDone(pa_operation* operation)
    {
        if (operation)
            pa_operation_unref(operation);
    }

    void dropStreamLocked()
    {
        if (!m_stream)
            return;
        // The callbacks go before the disconnect, which itself changes the stream's state. The
        // drains are cancelled here as well, since their requests point to this player.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        cancelDrainsLocked();
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        ++m_drainGeneration;
    }

    // A connected, filled stream; a failed one (the server went away) is built again.
    bool readyStreamLocked(SteadyClock::time_point deadline)
    {
        PulseConnection& connection = PulseConnection::shared();
        // A ready stream is used as it is, which lets play() go on after a pause from where the
        // stream was corked.
        if (m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY)
            return true;
        dropStreamLocked();
        m_playing = false;
        pa_context* context = connection.readyContextLocked(deadline);
        if (!context)
            return false;
        const pa_sample_spec spec {PA_SAMPLE_S16LE, uint32_t(m_pcm.sampleRate), uint8_t(m_pcm.channels)};
        m_stream = pa_stream_new(context, "Orvane cue", &spec, nullptr);
        if (!m_stream)
            return false;
        pa_stream_set_state_callback(m_stream, [](pa_stream*, void*) {
            pa_threaded_mainloop_signal(PulseConnection::shared().loop(), 0);
        }, nullptr);
        pa_stream_set_write_callback(m_stream, [](pa_stream*, size_t, void* self) {
            static_cast<PulseSoundPlayer*>(self)->writeLocked();
        }, this);
        // The whole cue fits in the server's buffer, so it is ready before play.
        pa_buffer_attr attributes;
        // All bits set makes each field (uint32_t)-1, which asks the server for its default.
        // tlength is then raised to the size of the cue: 88200 bytes of samples ask for 88200, a
        // cue of 1000 bytes for 4096.
        std::memset(&attributes, 0xff, sizeof attributes);
        attributes.tlength = uint32_t(std::max<qsizetype>(m_pcm.samples.size(), 4096));
        // Without prebuffering no fill level has to be reached first, so the cork alone decides
        // when playback starts.
        attributes.prebuf = 0;
        const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
            dropStreamLocked();
            return false;
        }
        while (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)) || SteadyClock::now() >= deadline) {
                dropStreamLocked();
                return false;
            }
            connection.waitLocked();
        }
        if (m_position >= m_pcm.samples.size())
            m_position = 0;
        m_filledFrom = m_position;
        m_startedSinceFill = false;
        m_ended = false;
        writeLocked();
        return true;
    }

    // Called by the loop when the server has room, and after a fill.
    void writeLocked()
    {
        if (!m_stream)
            return;
        size_t room = pa_stream_writable_size(m_stream);
        while (room > 0 && m_position < m_pcm.samples.size()) {
            const size_t length = std::min(room, size_t(m_pcm.samples.size() - m_position));
            QByteArray chunk = m_pcm.samples.mid(m_position, qsizetype(length));
            // data() detaches the chunk from m_pcm, so the scaling leaves the original samples as
            // they were for a replay. With a volume of at most 1 the product still fits 16 bits:
            // 12000 at 0.5 becomes 6000.
            auto* samples = reinterpret_cast<qint16*>(chunk.data());
            for (qsizetype i = 0; i < chunk.size() / 2; ++i)
                samples[i] = qint16(std::lround(samples[i] * m_volume));
            if (pa_stream_write(m_stream, chunk.constData(), size_t(chunk.size()), nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            m_position += qsizetype(length);
            room = pa_stream_writable_size(m_stream);
        }
    }

    struct UncorkAnswer {
        bool success = false;
    };

    // One pending drain, freed either by drainedLocked() when the answer comes or by
    // cancelDrainsLocked() when the stream goes first. The operation's reference is held until
    // then so that it can be cancelled.
    struct DrainRequest {
        PulseSoundPlayer* player;
        quint64 generation;
        pa_operation* operation = nullptr;
    };

    void requestDrainLocked()
    {
        m_startedSinceFill = true;
        auto* request = new DrainRequest {this, ++m_drainGeneration};
        request->operation = pa_stream_drain(m_stream, [](pa_stream*, int success, void* data) {
            auto* request = static_cast<DrainRequest*>(data);
            request->player->drainedLocked(request, success != 0);
        }, request);
        if (!request->operation) {
            delete request;
            return;
        }
        m_pendingDrains.push_back(request);
    }

    // The server answers a drain even for a stream being disconnected, after the player may
    // be gone; only a cancelled operation is sure never to call back.
    void cancelDrainsLocked()
    {
        for (DrainRequest* request : m_pendingDrains) {
            pa_operation_cancel(request->operation);
            pa_operation_unref(request->operation);
            delete request;
        }
        m_pendingDrains.clear();
    }

    void drainedLocked(DrainRequest* request, bool success)
    {
        // Copied because the request is freed before the comparison. A drain sent as generation 3
        // finds 4 after a pause and is ignored, though its request still has to be released.
        const quint64 generation = request->generation;
        std::erase(m_pendingDrains, request);
        pa_operation_unref(request->operation);
        delete request;
        // Drains of a fill that was corked since then say nothing.
        if (generation != m_drainGeneration || !m_playing || m_position < m_pcm.samples.size())
            return;
        m_playing = false;
        m_ended = true;
        m_playedBefore = duration();
        // An empty stream left running would have the server ask for samples every period,
        // waking this loop many times a second for as long as the program runs.
        operationDone(pa_stream_cork(m_stream, 1, nullptr, nullptr));
        // The handler runs on the loop thread with the lock held, so it must not destroy this
        // player or call those of its methods that take the lock. The state is settled before the
        // call.
        if (m_finished)
            m_finished(success);
    }

    WavPcm m_pcm;
    float m_volume = 1.0f;
    pa_stream* m_stream = nullptr;
    qsizetype m_position = 0;
    qsizetype m_filledFrom = 0;
    bool m_startedSinceFill = false;
    bool m_ended = false;
    bool m_playing = false;
    double m_playedBefore = 0;
    SteadyClock::time_point m_playStartedAt;
    quint64 m_drainGeneration = 0;
    std::vector<DrainRequest*> m_pendingDrains;
    std::function<void(bool)> m_finished;
};

} // namespace

// Nothing connects to the server yet; the shared connection is first used by the player's own
// calls. Null means that WavPcm::read() did not accept the file.
std::unique_ptr<SoundPlayer> PulseSoundPlayerFactory::makePlayer(const QString& path)
{
    std::optional<WavPcm> pcm = WavPcm::read(path);
    if (!pcm)
        return nullptr;
    return std::make_unique<PulseSoundPlayer>(std::move(*pcm));
}
