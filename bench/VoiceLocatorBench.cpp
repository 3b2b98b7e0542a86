// The conversation locator on a real desktop (Xvfb with a window manager, session and
// accessibility buses) in front of a Qt window whose focused field sits behind 2,000
// labels. What a key press and a paste cost the main thread:
// - QuickReading: the main thread's part of the quick reading (from the call until the
//   coroutine hands over to the accessibility pool), and the whole reading's wall time;
// - BlockingReading: the old way, the immediate reading on the calling thread;
// - FullLookup: the key press's full lookup, its longest stall of the main thread;
// each with the target answering and stopped (SIGSTOP); BeatWithoutLookup gives the
// stall measure's floor on this machine at this moment. Counters: p50/p99 in ms, and
// "found" = the share of readings that named the focused field.
// Target: the main thread's part at most 16 ms p99 in every case.
#include "platform/AccessibilityCalls.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/linux/x11/X11ShareableContent.h"
#include "platform/linux/SystemClock.h"
#include "screen/AccessibilityCaptureWorker.h"
#include "screen/WindowVoiceInputAdapter.h"
#include "support/X11TestSession.h"

#include "BenchWaiting.h"

#include "PrivateDesktopBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

X11TestSession* desktop = nullptr;

struct Locator {
    QProcess target;
    QByteArray output;
    std::shared_ptr<AtSpiAccessibilityService> accessibility;
    std::shared_ptr<WindowVoiceInputAdapter> adapter;

    bool waitForLine(const QByteArray& line, int deadlineMs)
    {
        output.clear();
        return spinUntil([&] {
            output += target.readAllStandardOutput();
            return output.contains(line);
        }, deadlineMs);
    }

    bool start(QString* error)
    {
        QProcessEnvironment environment = desktop->environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        target.setProcessEnvironment(environment);
        target.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), {QStringLiteral("--labels"), QStringLiteral("2000")});
        if (!target.waitForStarted(10000) || !waitForLine("ready", 30000)) {
            *error = QStringLiteral("the target did not start");
            return false;
        }
        LinuxPermissionProbe::Endpoints endpoints;
        endpoints.busAddress = desktop->sessionBusAddress();
        endpoints.display = desktop->display();
        accessibility = std::make_shared<AtSpiAccessibilityService>(std::make_shared<LinuxPermissionProbe>(endpoints),
            desktop->sessionBusAddress());
        accessibility->requestTrust();
        if (!spinUntil([&] { return accessibility->isTrusted(); }, 10000)) {
            *error = QStringLiteral("accessibility is off");
            return false;
        }
        WindowVoiceInputAdapter::Services services;
        services.accessibility = accessibility;
        services.applications = std::make_shared<X11RunningApplications>();
        services.windows = std::make_shared<X11ShareableContent>(std::make_shared<X11Connection>());
        services.clock = std::make_shared<SystemClock>();
        services.worker = std::make_shared<AccessibilityCaptureWorker>(
            [](qint64, const AccessibilityTreeBudget&) { return std::optional<AccessibilityTreeSnapshot>(); });
        services.accountName = QStringLiteral("bench");
        adapter = std::make_shared<WindowVoiceInputAdapter>(std::move(services));
        // The bus is connected now; a focus move is announced to it.
        accessibility->applicationElement(target.processId(), AccessibilityService::Timeout(500));
        spinUntil([] { return false; }, 500);
        target.write("focus other\n");
        if (!waitForLine("focused other", 10000)) {
            *error = QStringLiteral("the target did not move its focus");
            return false;
        }
        spinUntil([] { return false; }, 300);
        return true;
    }
    ~Locator()
    {
        ::kill(pid_t(target.processId()), SIGCONT);
        target.kill();
        target.waitForFinished(5000);
    }
};

Locator* shared = nullptr;

Locator& locator()
{
    if (!shared) {
        shared = new Locator;
        QString error;
        if (!shared->start(&error))
            std::fprintf(stderr, "locator: %s\n", qPrintable(error));
    }
    return *shared;
}

void setStopped(Locator& on, bool stopped)
{
    ::kill(pid_t(on.target.processId()), stopped ? SIGSTOP : SIGCONT);
}

void BM_QuickReading(benchmark::State& state)
{
    Locator& on = locator();
    const bool stopped = state.range(0) != 0;
    setStopped(on, stopped);
    std::vector<double> mainThread;
    std::vector<double> wall;
    int found = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<VoiceConversationLocation> reading = on.adapter->currentLocationQuickly();
        mainThread.push_back(double(timer.nsecsElapsed()) / 1e6);
        bool done = false;
        VoiceConversationLocation location;
        auto finish = [&]() -> QCoro::Task<> {
            location = co_await std::move(reading);
            done = true;
        };
        auto finishing = finish();
        spinUntil([&] { return done; }, 30000);
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        found += location.target ? 1 : 0;
    }
    setStopped(on, false);
    state.counters["main_p50_ms"] = percentile(mainThread, 0.5);
    state.counters["main_p99_ms"] = percentile(mainThread, 0.99);
    state.counters["wall_p50_ms"] = percentile(wall, 0.5);
    state.counters["window_found"] = double(found) / double(std::max<std::size_t>(1, wall.size()));
}

void BM_BlockingReading(benchmark::State& state)
{
    Locator& on = locator();
    setStopped(on, state.range(0) != 0);
    std::vector<double> mainThread;
    int withInput = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<WindowProbe> probe = on.adapter->windowProbe();
        mainThread.push_back(double(timer.nsecsElapsed()) / 1e6);
        withInput += probe && probe->input ? 1 : 0;
    }
    setStopped(on, false);
    state.counters["main_p50_ms"] = percentile(mainThread, 0.5);
    state.counters["main_p99_ms"] = percentile(mainThread, 0.99);
    state.counters["found"] = double(withInput) / double(std::max<std::size_t>(1, mainThread.size()));
}

// The longest time the main thread did not come back to its event loop, seen as the
// largest gap between the ticks of a 2 ms timer (less the 2 ms).
class MainThreadBeat {
public:
    MainThreadBeat()
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(2);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_beat.start();
    }
    // Counts the time since the last tick as a gap, as a tick now would.
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last - (m_last ? beatNs : 0));
        m_last = now;
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    double elapsedMs() const { return double(m_clock.nsecsElapsed()) / 1e6; }

private:
    static constexpr qint64 beatNs = 2'000'000;
    QElapsedTimer m_clock;
    QTimer m_beat;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The full lookup taken at a key press (window probe, the tree search on the worker, the
// probe's re-check, the selection's confirmation): its longest main-thread stall and its
// wall time.
void BM_FullLookup(benchmark::State& state)
{
    Locator& on = locator();
    setStopped(on, state.range(0) != 0);
    std::vector<double> stalls;
    std::vector<double> wall;
    for (auto _ : state) {
        bool done = false;
        auto finish = [&]() -> QCoro::Task<> {
            auto lookup = on.adapter->currentLocation();
            co_await std::move(lookup);
            done = true;
        };
        MainThreadBeat beat;
        auto finishing = finish();
        // The call itself, up to its first hand-over, counts as a stall of its own.
        beat.tick();
        spinUntil([&] { return done; }, 30000);
        stalls.push_back(beat.longestMs());
        wall.push_back(beat.elapsedMs());
    }
    setStopped(on, false);
    state.counters["main_p50_ms"] = percentile(stalls, 0.5);
    state.counters["main_p99_ms"] = percentile(stalls, 0.99);
    state.counters["wall_p50_ms"] = percentile(wall, 0.5);
}

// The same beat for 500 ms with no lookup running: what the machine's own scheduling adds
// to the gaps above (on a loaded machine it is not nothing).
void BM_BeatWithoutLookup(benchmark::State& state)
{
    std::vector<double> stalls;
    for (auto _ : state) {
        MainThreadBeat beat;
        spinUntil([] { return false; }, 500);
        stalls.push_back(beat.longestMs());
    }
    state.counters["main_p50_ms"] = percentile(stalls, 0.5);
    state.counters["main_p99_ms"] = percentile(stalls, 0.99);
}

BENCHMARK(BM_QuickReading)->Arg(0)->Arg(1)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockingReading)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullLookup)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeatWithoutLookup)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runOnPrivateDesktop(argc, argv, desktop, privateDesktopOptions(), "offscreen", [] {
        delete shared;
        AccessibilityCalls::pool().waitForDone(10000);
    });
}
