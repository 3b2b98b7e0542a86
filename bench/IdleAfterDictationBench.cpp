// The program at rest after launch and after one dictation: the real program signed in on
// the end-to-end tests' desktop (see bench_stop_tap_to_text), its X connections through a
// relay that counts their requests. 10 s after the sign-in it counts, over 5 s, the context
// switches summed over all the program's threads (each one wake-up of a sleeping thread, or
// a preemption) and the X requests of all its connections; then it dictates once into the
// Qt field in front and counts again 10 s after the text is there, while the program still
// watches the pasted text for the user's corrections (for at most 60 s: a look every 0.5 s
// that asks the field only after it announced a change), and 65 s after, at rest. No key is
// pressed while counting. Counters: wake-ups per second and X requests per 5 s of each
// phase; the label names the threads that woke most and the opcodes (major) asked most.
// Target: at most 2 wake-ups per second and no X request after launch and after the
// dictation at rest; at most 20 wake-ups per second while watching.
#include "DictationDesktop.h"

#include "BenchWaiting.h"
#include "ThreadWakeups.h"
#include "XRequestCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace desktop_e2e;
using namespace std::chrono_literals;

struct Rest {
    double wakeupsPerSecond = 0;
    qint64 requests = 0;
    QString busiest;
    QString opcodes;
};

// Counts over 5 s after `settling`.
Rest measureRest(DictationDesktop& desktop, const XRequestCounter& relay, std::chrono::milliseconds settling)
{
    pump(settling);
    std::array<qint64, 256> before {};
    for (int opcode = 0; opcode < 256; ++opcode)
        before[std::size_t(opcode)] = relay.requests(opcode);
    Rest rest;
    const qint64 requestsBefore = relay.requests();
    rest.wakeupsPerSecond = wakeupsPerSecond(desktop.program.processId(), 5, [](int ms) { pump(std::chrono::milliseconds(ms)); }, &rest.busiest);
    rest.requests = relay.requests() - requestsBefore;
    std::vector<std::pair<qint64, int>> asked;
    for (int opcode = 0; opcode < 256; ++opcode) {
        if (const qint64 count = relay.requests(opcode) - before[std::size_t(opcode)]; count > 0)
            asked.emplace_back(count, opcode);
    }
    std::sort(asked.rbegin(), asked.rend());
    for (std::size_t index = 0; index < std::min<std::size_t>(asked.size(), 3); ++index)
        rest.opcodes += QStringLiteral(" %1x%2").arg(asked[index].second).arg(asked[index].first);
    return rest;
}

void BM_IdleAfterDictation(benchmark::State& state)
{
    DictationDesktop desktop;
    XRequestCounter relay([&desktop] { return desktop.session.display(); });
    QString error;
    if (!relay.start(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    DictationDesktop::Launch how;
    how.targetArguments = {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--clipboard"), QStringLiteral("--report-edits")};
    how.variables.insert(QStringLiteral("DISPLAY"), relay.display());
    how.variables.insert(QStringLiteral("QT_XCB_NO_MITSHM"), QStringLiteral("1"));
    if (!desktop.start(how)) {
        state.SkipWithError("the desktop did not start");
        return;
    }
    for (auto _ : state) {
        const Rest launched = measureRest(desktop, relay, 10s);
        // Slowed by the relay, the program's own window can map after the application and
        // take the front from it.
        if (!activateWindowOf(desktop.session.display().toLocal8Bit(), desktop.target.processId())) {
            state.SkipWithError("the application's window could not be brought to the front");
            break;
        }
        const std::optional<qint64> stopped = desktop.dictateUntilTheStopTap();
        if (!stopped || !desktop.nextEdit(*stopped, 20s)) {
            state.SkipWithError(("the dictation did not reach the field" + desktop.peerRequests()).c_str());
            break;
        }
        if (const std::string unsettled = desktop.unsettled(); !unsettled.empty()) {
            state.SkipWithError(unsettled.c_str());
            break;
        }
        // While the pasted text is watched for the user's corrections (for at most 60 s),
        // then after that.
        const Rest watching = measureRest(desktop, relay, 10s);
        const Rest dictated = measureRest(desktop, relay, 50s);
        state.counters["launch_wakeups_per_s"] = launched.wakeupsPerSecond;
        state.counters["launch_x_requests"] = double(launched.requests);
        state.counters["watching_wakeups_per_s"] = watching.wakeupsPerSecond;
        state.counters["watching_x_requests"] = double(watching.requests);
        state.counters["dictation_wakeups_per_s"] = dictated.wakeupsPerSecond;
        state.counters["dictation_x_requests"] = double(dictated.requests);
        state.SetLabel(QStringLiteral("after launch: %1, opcodes%2; watching: %3, opcodes%4; after dictation: %5, opcodes%6")
                           .arg(launched.busiest, launched.opcodes, watching.busiest, watching.opcodes, dictated.busiest, dictated.opcodes)
                           .toStdString());
    }
    desktop.stop();
    relay.stop();
}

BENCHMARK(BM_IdleAfterDictation)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return desktop_e2e::runDictationBenches(argc, argv);
}
