// Stop tap -> text visible in another application: the real program signed in on a desktop
// of its own (Xvfb with a window manager, session and accessibility buses, the tests' sound
// server, recordings on disk), loopback speech and model peers that answer at once, and the
// paste tests' Qt field focused in front. Each iteration dictates once: the start tap,
// speech played into the microphone, then the stop tap; the time runs from the stop tap's
// key press to the field's change, as the field's own process stamps it on the clock the
// machine's processes share. A text the program keeps instead of pasting it (its last
// checks could not read the field in time; the text stays in its history) counts in
// "kept_on_clipboard", not in the times. Counters: p50/p95/max in ms, and the p50 of its parts (the
// stop tap until the speech peer has the recording, until the model peer has the
// transcript, until the field has the text). Target: at most 200 ms p95 (the
// floor is the 120 ms post-roll plus the paste).
//
// Arguments: the field's application's clipboard (0: text, a PNG image and a private type;
// 1: text, HTML and a private type), and whether every core is kept busy meanwhile (a
// burner process per core, started by the bench, at its own priority), where the target is
// at most 300 ms p95. Each dictation ends with that clipboard back, byte for byte.
#include "DictationDesktop.h"

#include "BenchWaiting.h"
#include "support/CpuBurners.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace desktop_e2e;
using namespace std::chrono_literals;

void BM_StopTapToText(benchmark::State& state)
{
    const bool html = state.range(0) == 1;
    DictationDesktop desktop;
    desktop.htmlClipboard = html;
    DictationDesktop::Launch how;
    how.targetArguments = {QStringLiteral("--text"), QStringLiteral("ab"), html ? QStringLiteral("--html-clipboard") : QStringLiteral("--clipboard"),
        QStringLiteral("--report-edits")};
    if (!desktop.start(how)) {
        state.SkipWithError("the desktop did not start");
        return;
    }
    // Started once the desktop is up, so only the dictations run on the busy machine.
    std::optional<CpuBurners> burners;
    if (state.range(1) == 1) {
        burners.emplace(QStringLiteral(ORVANE_CPU_BURNER), std::chrono::seconds(590));
        if (!burners->running()) {
            state.SkipWithError("the CPU burners did not start");
            return;
        }
    }
    std::vector<double> milliseconds, toSpeech, toModel, toField;
    int kept = 0;
    QString expected = QStringLiteral("ab");
    for (auto _ : state) {
        const std::optional<qint64> stopped = desktop.dictateUntilTheStopTap();
        if (!stopped) {
            state.SkipWithError("no recording or no speech");
            break;
        }
        const qint64 stoppedAt = *stopped;
        const auto edit = desktop.nextEdit(stoppedAt, 10s);
        if (!edit) {
            // Not pasted (a check before the keystroke could not read the field in time): the
            // text stays in the history and the clipboard is the application's again.
            ++kept;
            if (const std::string unsettled = desktop.unsettled(); !unsettled.empty()) {
                state.SkipWithError(unsettled.c_str());
                break;
            }
            continue;
        }
        expected += polished;
        if (edit->second != expected) {
            state.SkipWithError(("the field holds " + edit->second + QString::fromStdString(desktop.peerRequests())).toStdString().c_str());
            break;
        }
        milliseconds.push_back(double(edit->first - stoppedAt) / 1000.0);
        toSpeech.push_back(double(desktop.heardAt - stoppedAt) / 1000.0);
        toModel.push_back(double(desktop.polishAskedAt - desktop.heardAt) / 1000.0);
        toField.push_back(double(edit->first - desktop.polishAskedAt) / 1000.0);
        // The next dictation starts from rest: the HUD gone, the clipboard the application's.
        if (const std::string unsettled = desktop.unsettled(); !unsettled.empty()) {
            state.SkipWithError(unsettled.c_str());
            break;
        }
    }
    burners.reset();
    desktop.stop();
    state.counters["p50_ms"] = percentile(milliseconds, 0.5);
    state.counters["p95_ms"] = percentile(milliseconds, 0.95);
    state.counters["max_ms"] = percentile(milliseconds, 1.0);
    state.counters["kept_on_clipboard"] = kept;
    // Where the time goes (p50): stop tap -> the speech peer has the recording -> the model
    // peer has the transcript -> the field has the text.
    state.counters["to_speech_p50_ms"] = percentile(toSpeech, 0.5);
    state.counters["to_model_p50_ms"] = percentile(toModel, 0.5);
    state.counters["to_field_p50_ms"] = percentile(toField, 0.5);
}

// The field's application ends two minutes after it starts.
BENCHMARK(BM_StopTapToText)
    ->ArgNames({"html_clipboard", "busy"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(20)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return desktop_e2e::runDictationBenches(argc, argv);
}
