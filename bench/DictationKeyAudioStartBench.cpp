// The dictation key's press until the microphone's first samples, and the leading audio a
// sound that starts with the press loses: the real program signed in on a desktop of its
// own (Xvfb with a window manager, session and accessibility buses, the tests' sound server
// whose null sink keeps every sample, recordings on disk), loopback speech and model peers,
// and the paste tests' Qt field in front. The program's cues play into a sink of their own.
// Each iteration presses the dictation key through XTest while a player that streams into
// the microphone's sink without pause switches from silence to a 1 s, 1 kHz tone whose
// amplitude grows with time, releases the key, stops the dictation 1.6 s after the press
// and reads the recording the speech peer receives.
// - first_sample: press -> the recording file's first samples on disk (the recorder writes
//   20 ms fragments, so this includes one fragment's wait). Target: at most 150 ms p95.
// - leading_lost: how far into the tone the recording begins, read from the amplitude of
//   its first tone period. The tone enters the sink about one playback buffer after the
//   press (playback_latency_ms), which this does not count. Target: at most 100 ms p95.
// - unsettled: iterations whose dictation had not come to rest (text, HUD, clipboard) within
//   the checks' waits; the next press still comes only once no recording runs.
#include "DictationDesktop.h"

#include "BenchWaiting.h"

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace desktop_e2e;
using namespace std::chrono_literals;

constexpr int rate = 16000;
constexpr int toneSamples = rate; // 1 s
// The tone's amplitude: 1500 at its start, 12 more each millisecond.
constexpr double startAmplitude = 1500, amplitudePerMs = 12;

// Streams into the test sink without pause, 5 ms at a time behind a 10 ms buffer: silence,
// and after `startTone` the growing 1 kHz tone of `toneSamples`.
class TonePlayer {
public:
    ~TonePlayer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream)
            pa_simple_free(m_stream);
    }

    bool open()
    {
        pa_sample_spec spec {PA_SAMPLE_S16LE, rate, 1};
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = rate / 100 * 2;
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = rate / 200 * 2;
        attributes.fragsize = uint32_t(-1);
        int error = 0;
        const QByteArray sink = PulseAudioTestServer::sinkName().toUtf8();
        m_stream = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, sink.constData(), "tone", &spec, nullptr, &attributes, &error);
        if (!m_stream)
            return false;
        m_thread = std::thread([this] { play(); });
        return true;
    }

    void startTone() { m_startTone = true; }
    double latencyMs() const { return double(m_latencyUs.load()) / 1000.0; }

private:
    void play()
    {
        std::vector<qint16> block(rate / 200);
        int position = toneSamples;
        while (!m_stop) {
            if (m_startTone.exchange(false))
                position = 0;
            for (qint16& sample : block) {
                const double amplitude = startAmplitude + amplitudePerMs * position * 1000.0 / rate;
                sample = position < toneSamples ? qint16(amplitude * std::sin(2 * M_PI * 1000.0 * position / rate)) : 0;
                ++position;
            }
            int error = 0;
            if (pa_simple_write(m_stream, block.data(), block.size() * sizeof(qint16), &error) < 0)
                return;
            m_latencyUs = qint64(pa_simple_get_latency(m_stream, &error));
        }
    }

    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_startTone {false};
    std::atomic<qint64> m_latencyUs {0};
};

// Notes, for each recording the program makes in `folder`, when its file first holds more
// than the 44-byte header (steady clock, µs).
class RecordingWatch {
public:
    explicit RecordingWatch(const QString& folder)
        : m_folder(folder)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MODIFY) >= 0)
            m_thread = std::thread([this] { watch(); });
    }
    ~RecordingWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_thread.joinable(); }

    // The first data of a recording noted at or after `since`.
    std::optional<qint64> firstDataSince(qint64 since)
    {
        std::lock_guard lock(m_mutex);
        for (const qint64 at : std::as_const(m_firstData)) {
            if (at >= since)
                return at;
        }
        return std::nullopt;
    }

private:
    void watch()
    {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd ready {m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            const qint64 now = steadyMicroseconds();
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                const QString name = event->len ? QString::fromUtf8(event->name) : QString();
                if (!name.startsWith(QStringLiteral("voice-input-")))
                    continue;
                struct stat st {};
                std::lock_guard lock(m_mutex);
                if (m_firstData.contains(name) || ::stat(QFile::encodeName(m_folder + QLatin1Char('/') + name).constData(), &st) != 0
                    || st.st_size <= 44)
                    continue;
                m_firstData.insert(name, now);
            }
        }
    }

    QString m_folder;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    QHash<QString, qint64> m_firstData;
};

// How far into the tone the recording begins: the amplitude of one tone period (RMS × √2,
// whatever its phase) half a millisecond after the first clearly loud sample, less that
// millisecond. None without the tone.
std::optional<double> leadingLostMs(const QByteArray& wav)
{
    const qsizetype data = wav.startsWith("RIFF") ? wav.indexOf("data", 12) : -1;
    if (data < 0)
        return std::nullopt;
    const auto sample = [&](qsizetype index) { return double(qFromLittleEndian<qint16>(wav.constData() + data + 8 + 2 * index)); };
    const qsizetype count = (wav.size() - data - 8) / 2;
    constexpr qsizetype period = rate / 1000;
    for (qsizetype first = 0; first + 2 * period <= count; ++first) {
        if (std::abs(sample(first)) <= startAmplitude / 5)
            continue;
        double squares = 0;
        for (qsizetype index = first + period / 2; index < first + period / 2 + period; ++index)
            squares += sample(index) * sample(index);
        const double amplitude = std::sqrt(2 * squares / period);
        return std::max(0.0, (amplitude - startAmplitude) / amplitudePerMs - 1.0);
    }
    return std::nullopt;
}

void BM_DictationKeyAudioStart(benchmark::State& state)
{
    DictationDesktop desktop;
    DictationDesktop::Launch how;
    how.targetArguments = {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--clipboard"), QStringLiteral("--report-edits")};
    // The cues go to a sink nobody records.
    how.variables.insert(QStringLiteral("PULSE_SINK"), QStringLiteral("orvane_cues"));
    if (!desktop.start(how)
        || runTool(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=orvane_cues")},
                   desktop.environment)
            != 0
        || runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), PulseAudioTestServer::sinkName() + QStringLiteral(".monitor")},
                   desktop.environment)
            != 0) {
        state.SkipWithError("the desktop did not start");
        return;
    }
    // The recording each transcription request carries is kept for the reading.
    QByteArray heard;
    desktop.speech.setHandler([&heard](const LoopbackHttpRequest& request) {
        if (!request.path().endsWith("/audio/transcriptions"))
            return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
        heard = QByteArray::fromBase64(
            request.json().value(QStringLiteral("input_audio")).toObject().value(QStringLiteral("data")).toString().toLatin1());
        return LoopbackHttpReply::json(200, {{"text", spoken}});
    });
    // The program's recordings folder (its runtime folder); made now so it can be watched.
    const QString recordings = desktop.session.runtimeDirectory() + QStringLiteral("/orvane");
    QDir().mkpath(recordings);
    QFile::setPermissions(recordings, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    RecordingWatch watch(recordings);
    TonePlayer player;
    if (!watch.watching() || !player.open()) {
        state.SkipWithError("no watch on the recordings or no player");
        desktop.stop();
        return;
    }
    std::vector<double> firstSample, lost, latency;
    int unsettled = 0;
    for (auto _ : state) {
        if (!waitUntil([&] { return !desktop.recording(); }, 20s)) {
            state.SkipWithError("the last recording never ended");
            break;
        }
        const qint64 pressedAt = steadyMicroseconds();
        desktop.keyboard->key(rightControl, true);
        player.startTone();
        pump(40ms);
        desktop.keyboard->key(rightControl, false);
        std::optional<qint64> dataAt;
        if (!waitUntil([&] { return (dataAt = watch.firstDataSince(pressedAt)).has_value(); }, 10s)) {
            state.SkipWithError("no recording data after the press");
            break;
        }
        firstSample.push_back(double(*dataAt - pressedAt) / 1000.0);
        latency.push_back(player.latencyMs());
        // The tone ends 1 s after the press; the stop tap comes well after.
        pump(std::chrono::milliseconds(1600 - (steadyMicroseconds() - pressedAt) / 1000));
        heard.clear();
        const qint64 stoppedAt = steadyMicroseconds();
        desktop.keyboard->tap(rightControl);
        // A stop press while the recorder is still starting is ignored: the user presses again.
        for (int press = 0; press < 4 && !waitUntil([&] { return !heard.isEmpty(); }, 8s); ++press)
            desktop.keyboard->tap(rightControl);
        const std::optional<double> missed = leadingLostMs(heard);
        if (!missed) {
            state.SkipWithError("the speech peer got no recording with the tone");
            break;
        }
        lost.push_back(*missed);
        // The next dictation starts from rest: the text pasted, or kept on the clipboard when a
        // check before the keystroke could not read the field in time (the application then
        // takes its clipboard again); the HUD gone, the clipboard the application's. On a
        // loaded machine that can take longer than the checks wait: such iterations are
        // counted, and the next press still waits until no recording runs.
        const auto edit = desktop.nextEdit(stoppedAt, 10s);
        if (!edit)
            desktop.target.write("own\n");
        const bool settled = (!edit || edit->second.endsWith(polished)) && desktop.hudGone() && desktop.clipboardIsTheTargets();
        unsettled += settled ? 0 : 1;
    }
    desktop.stop();
    state.counters["first_sample_p50_ms"] = percentile(firstSample, 0.5);
    state.counters["first_sample_p95_ms"] = percentile(firstSample, 0.95);
    state.counters["first_sample_max_ms"] = percentile(firstSample, 1.0);
    state.counters["leading_lost_p50_ms"] = percentile(lost, 0.5);
    state.counters["leading_lost_p95_ms"] = percentile(lost, 0.95);
    state.counters["leading_lost_max_ms"] = percentile(lost, 1.0);
    state.counters["playback_latency_ms"] = percentile(latency, 0.5);
    state.counters["unsettled"] = unsettled;
}

// The field's application ends two minutes after it starts.
BENCHMARK(BM_DictationKeyAudioStart)->Iterations(20)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return desktop_e2e::runDictationBenches(argc, argv);
}
