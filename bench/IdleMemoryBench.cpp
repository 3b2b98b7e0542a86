// The program's resident memory at rest after launch, on X11 and on Wayland: the real program
// signed in with the first-run guide finished, once on the end-to-end tests' X desktop (Xvfb
// with a window manager, see bench_stop_tap_to_text) and once on a headless KDE Plasma
// desktop (KWin with the desktop portals, see bench_wayland_stop_tap_to_text). 15 s after the
// sign-in it reads /proc/<pid>/smaps_rollup and smaps. Counters in MB: resident (rss), its
// proportional share (pss), anonymous memory, file-backed pages and shared-memory buffers
// (memfd, /dev/shm: window and cursor buffers). The label names the largest mappings.
// Target: at most 80 MB resident on either desktop.
#include "DictationDesktop.h"
#include "ResidentMemory.h"

#include "BenchWaiting.h"
#include "SignedInOnKWin.h"

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;

constexpr auto settling = 15s;

void report(benchmark::State& state, const ResidentMemory& memory)
{
    const auto megabytes = [](qint64 kb) { return double(kb) / 1024.0; };
    state.counters["rss_mb"] = megabytes(memory.rssKb);
    state.counters["pss_mb"] = megabytes(memory.pssKb);
    state.counters["anon_mb"] = megabytes(memory.anonymousKb);
    state.counters["file_mb"] = megabytes(memory.fileKb);
    state.counters["shared_buffers_mb"] = megabytes(memory.sharedBuffersKb);
    state.SetLabel((QStringLiteral("largest: ") + memory.largest(8)).toStdString());
}

void BM_IdleMemoryX11(benchmark::State& state)
{
    desktop_e2e::DictationDesktop desktop;
    if (!desktop.start({})) {
        state.SkipWithError("the desktop did not start");
        return;
    }
    ResidentMemory memory;
    for (auto _ : state) {
        desktop_e2e::pump(settling);
        memory = residentMemory(desktop.program.processId());
    }
    desktop.stop();
    report(state, memory);
}

void BM_IdleMemoryWayland(benchmark::State& state)
{
    SignedInOnKWin rig(QStringLiteral("unused"), QStringLiteral("unused"));
    if (!rig.start(state, {{QStringLiteral("vocari.onboarding.progress"), EndToEnd::finishedGuideProgress()}}))
        return;
    ResidentMemory memory;
    for (auto _ : state) {
        waitUntil([] { return false; }, settling);
        memory = residentMemory(rig.program.processId());
    }
    report(state, memory);
}

BENCHMARK(BM_IdleMemoryX11)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleMemoryWayland)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return desktop_e2e::runDictationBenches(argc, argv);
}
