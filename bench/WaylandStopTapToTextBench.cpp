// Stop tap -> text visible in another application on a headless KDE Plasma desktop
// (Wayland): the real program signed in on a KWin of its own with the desktop portals, the
// tests' sound server, loopback speech and model peers that answer at once, and the paste
// tests' Qt field focused in front. Each iteration dictates once through the desktop's
// "Dictation" shortcut (Ctrl+Alt+D typed through the RemoteDesktop portal): the start press,
// speech played into the microphone, then the stop press; the time runs from the stop press
// to the field's change, as the field's own process stamps it on the steady clock the
// machine's processes share. A text that never lands counts in "missed", not in the times.
// Then the time from the text to the field's application being offered its own clipboard
// again ("restore_*"; "not_restored" when that never came within 10 s).
// Counters: p50/p95/max in ms. Targets: at most 350 ms p95 to the text, 500 ms to the
// clipboard.
#include "BenchMain.h"
#include "BenchWaiting.h"
#include "FieldEdits.h"
#include "SignedInOnKWin.h"

#include <benchmark/benchmark.h>

#include <QScopeGuard>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace EndToEnd;
using namespace std::chrono_literals;

const QString spoken = QStringLiteral("请把 zorblax zorblax 文件发给我");
const QString polished = QStringLiteral("请把 zorblax 文件发给我。");

qint64 steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The field child's next report of `word` at or after `since` (steady µs) whose text passes
// `matches`, within the deadline; the peers are served meanwhile.
std::optional<std::pair<qint64, QString>> nextReport(QProcess& target, QByteArray& output, const QByteArray& word, qint64 since,
                                                     std::chrono::milliseconds deadline,
                                                     const std::function<bool(const QString&)>& matches = {})
{
    std::optional<std::pair<qint64, QString>> found;
    waitUntil([&] {
        output += target.readAllStandardOutput();
        while ((found = takeReport(output, word, since)) && matches && !matches(found->second)) {
        }
        return found.has_value();
    }, deadline);
    return found;
}

void BM_WaylandStopTapToText(benchmark::State& state)
{
    SignedInOnKWin rig(spoken, polished);
    if (!rig.start(state))
        return;
    Desktop& desktop = rig.desktop;
    QProcess target;
    const auto endTarget = qScopeGuard([&] { stop(target); });
    AccessibleElement targetElement;
    AccessibleElement field;
    if (!startTarget(target, desktop.environment, *desktop.accessibility, &targetElement, &field,
                     {QStringLiteral("--report-edits"), QStringLiteral("--report-clipboard")})) {
        state.SkipWithError("the field did not start");
        return;
    }
    const QString speechFile = rig.scratch.filePath(QStringLiteral("speech.wav"));
    if (runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speechFile, QStringLiteral("please send me the file")},
                desktop.environment) != 0) {
        state.SkipWithError("espeak-ng failed");
        return;
    }
    std::vector<double> milliseconds;
    std::vector<double> restoreMilliseconds;
    int missed = 0;
    int notRestored = 0;
    QByteArray output;
    QString expected = QStringLiteral("ab");
    for (auto _ : state) {
        if (!triggerStartsRecording(desktop)) {
            state.SkipWithError("no recording started");
            break;
        }
        waitUntil([] { return false; }, 500ms);
        if (runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile},
                    desktop.environment) != 0) {
            state.SkipWithError("paplay failed");
            break;
        }
        const qint64 stoppedAt = steadyMicroseconds();
        desktop.keyboard->chord(dictationTrigger);
        const auto edit = nextReport(target, output, "edited", stoppedAt, 10s);
        if (!edit) {
            ++missed;
        } else {
            expected += polished;
            if (edit->second != expected) {
                state.SkipWithError(("the field holds " + edit->second).toStdString().c_str());
                break;
            }
            milliseconds.push_back(double(edit->first - stoppedAt) / 1000.0);
            // The application's own clipboard offered to it again.
            const auto restored = nextReport(target, output, "clipboard", edit->first, 10s,
                                             [](const QString& text) { return text == QLatin1String("earlier"); });
            if (restored)
                restoreMilliseconds.push_back(double(restored->first - edit->first) / 1000.0);
            else
                ++notRestored;
        }
        // The next dictation starts from rest: the recording over, the clipboard given back.
        if (!waitUntil([&] { return !recording(desktop.environment); }, 20s)) {
            state.SkipWithError("the recording did not end");
            break;
        }
        waitUntil([] { return false; }, 1s);
    }
    state.counters["p50_ms"] = percentile(milliseconds, 0.5);
    state.counters["p95_ms"] = percentile(milliseconds, 0.95);
    state.counters["max_ms"] = percentile(milliseconds, 1.0);
    state.counters["missed"] = missed;
    state.counters["restore_p50_ms"] = percentile(restoreMilliseconds, 0.5);
    state.counters["restore_p95_ms"] = percentile(restoreMilliseconds, 0.95);
    state.counters["restore_max_ms"] = percentile(restoreMilliseconds, 1.0);
    state.counters["not_restored"] = notRestored;
}

BENCHMARK(BM_WaylandStopTapToText)->Iterations(20)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    ::umask(077);
    return runWidgetBenchmarks(argc, argv);
}
