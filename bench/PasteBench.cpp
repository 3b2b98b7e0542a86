// A verified paste into another application's line edit on a real desktop (Xvfb, session and
// accessibility buses): from `insert` to its `confirmed` outcome with the application's own
// clipboard (text, PNG, a custom type) given back, p50 and p95. Before each paste the
// application takes its clipboard again, so every snapshot is read from it over X.
// Target: p95 at most 260 ms, of which the dispatch and verification delays are 230 ms; the
// rest ("own_work" counters) at most 20 ms. A second benchmark times the clipboard snapshot
// of that application alone, one part of our own work.
#include "insertion/InstalledInserter.h"
#include "support/X11TestSession.h"

#include "BenchWaiting.h"

#include "PrivateDesktopBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

X11TestSession* desktop = nullptr;

// The application pasted into, its field focused and its clipboard taken.
struct PasteTarget {
    QProcess process;
    QByteArray output;

    bool start(QString* error)
    {
        QProcessEnvironment environment = desktop->environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD),
            {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--clipboard")});
        if (!process.waitForStarted(10000) || !waitForLine("ready 1", 20000)) {
            *error = QStringLiteral("the paste target did not start: ") + QString::fromUtf8(output);
            return false;
        }
        return true;
    }
    // The clipboard back to the application, and our side told of it: X reports the new
    // owner more than once, and a report during a paste would rightly stop that paste.
    bool takeClipboard(Pasteboard& ours)
    {
        const qint64 before = ours.changeCount();
        process.write("own\n");
        if (!waitForLine("owned", 5000)
            || !spinUntil([&] { return !QGuiApplication::clipboard()->ownsClipboard() && ours.changeCount() != before; }, 5000))
            return false;
        spinUntil([] { return false; }, 100);
        return true;
    }
    bool waitForLine(const QByteArray& start, int deadlineMs)
    {
        return spinUntil([&] {
            output += process.readAllStandardOutput();
            for (qsizetype end = output.indexOf('\n'); end >= 0; end = output.indexOf('\n')) {
                const QByteArray line = output.left(end);
                output.remove(0, end + 1);
                if (line.startsWith(start))
                    return true;
            }
            return false;
        }, deadlineMs);
    }
    ~PasteTarget()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

void VerifiedPasteToConfirmed(benchmark::State& state)
{
    LinuxPermissionProbe::Endpoints endpoints;
    endpoints.busAddress = desktop->sessionBusAddress();
    endpoints.display = desktop->display();
    auto permissions = std::make_shared<LinuxPermissionProbe>(endpoints);
    if (!permissions->requestAccessibility()) {
        state.SkipWithError("the accessibility bus did not switch on");
        return;
    }
    InstalledInserter side(permissions, desktop->sessionBusAddress());
    TargetAppInserter& inserter = side.inserter;

    PasteTarget target;
    QString error;
    if (!target.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    std::optional<TargetInsertionResult> outcome;
    const auto paste = [&] {
        outcome.reset();
        QCoro::connect(inserter.insertAndWaitForOutcome(QStringLiteral("好 go")), &inserter,
            [&](const TargetInsertionResult& result) { outcome = result; });
        return spinUntil([&] { return outcome.has_value(); }, 10000) && outcome->kind == TargetInsertionResult::Kind::confirmed;
    };
    // Until the field shows on the accessibility bus.
    bool warm = false;
    for (int attempt = 0; attempt < 20 && !warm; ++attempt)
        warm = target.takeClipboard(side.pasteboard) && paste();
    if (!warm) {
        state.SkipWithError(outcome ? qPrintable(QStringLiteral("no confirmed paste: ") + outcome->diagnosticStatus())
                                    : "no outcome of the first paste");
        return;
    }

    // A paste that ends otherwise (a focus read missing its deadline under load, say) is
    // counted, not timed.
    std::vector<double> latencies;
    int unconfirmed = 0;
    for (auto _ : state) {
        if (!target.takeClipboard(side.pasteboard)) {
            state.SkipWithError("the paste target did not take its clipboard back");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const bool confirmed = paste();
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        if (!confirmed) {
            ++unconfirmed;
            std::fprintf(stderr, "a paste ended %s\n",
                outcome ? qPrintable(outcome->diagnosticStatus() + QLatin1Char(' ') + outcome->reason) : "late");
            continue;
        }
        latencies.push_back(elapsed * 1000);
    }
    state.counters["unconfirmed"] = unconfirmed;
    const double fixedDelays = double((TargetAppInserter::dispatchDelay + TargetAppInserter::verificationDelay).count());
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["own_work_p50_ms"] = percentile(latencies, 0.5) - fixedDelays;
    state.counters["own_work_p95_ms"] = percentile(latencies, 0.95) - fixedDelays;
}
BENCHMARK(VerifiedPasteToConfirmed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void ClipboardSnapshotOfAnotherApplication(benchmark::State& state)
{
    QtClipboardPasteboard pasteboard;
    PasteTarget target;
    QString error;
    if (!target.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QObject context;
    std::optional<PasteboardSnapshot> taken;
    const auto snapshot = [&] {
        taken.reset();
        QCoro::connect(pasteboard.snapshot(), &context, [&](PasteboardSnapshot result) { taken = std::move(result); });
        return spinUntil([&] { return taken.has_value(); }, 5000);
    };
    // A snapshot without all three formats is counted, not timed.
    std::vector<double> latencies;
    int incomplete = 0;
    for (auto _ : state) {
        if (!target.takeClipboard(pasteboard)) {
            state.SkipWithError("the application did not take its clipboard back");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const bool finished = snapshot();
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        if (!finished || taken->missedFormats != 0 || taken->items.size() != 1 || taken->items.first().types().size() != 3) {
            ++incomplete;
            continue;
        }
        latencies.push_back(elapsed * 1000);
    }
    state.counters["incomplete"] = incomplete;
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
}
BENCHMARK(ClipboardSnapshotOfAnotherApplication)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char** argv)
{
    // Our side runs on the private display with the xcb platform.
    return runOnPrivateDesktop(argc, argv, desktop, privateDesktopOptions(false), "xcb", [] {});
}
