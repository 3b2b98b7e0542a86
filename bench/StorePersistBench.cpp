#include "BenchWaiting.h"
#include "RealisticSnapshot.h"
#include "diagnostics/DiagnosticLogging.h"
#include "store/AssistantStore.h"
#include "support/TempDataRoot.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <vector>

// A store of 10,000 notes saving after a change, as the program's store does: what the
// calling (main) thread spends on the save (<= 2 ms: taking the snapshot and queuing the
// write), and the rest of the save on the store's queue (encoding and the atomic write
// with its fsync, <= 50 ms at the 95th percentile).
namespace {

void BM_StoreSaveMainThreadPart(benchmark::State& state)
{
    TempDataRoot root;
    AssistantStore::Collaborators collaborators;
    collaborators.platform = root.services();
    AssistantStore store(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
    store.setSnapshot(realisticSnapshot());
    store.flushPersistence();
    std::vector<double> mainMs;
    std::vector<double> queueMs;
    int change = 0;
    for (auto _ : state) {
        // One term added, then removed again: each change saves the whole store.
        const QString term = QStringLiteral("Kestrel%1").arg(change / 2);
        double changeMs = 0;
        QElapsedTimer whole;
        whole.start();
        // The batch holds the save back until the change is done, so the two are timed apart.
        store.withPersistenceBatch([&] {
            QElapsedTimer timer;
            timer.start();
            if (change % 2 == 0) {
                store.setManualDictionaryTerm(term);
                store.addDictionaryTerm();
            } else {
                for (const DictionaryEntry& entry : store.snapshot().userDictionary) {
                    if (entry.term == term) {
                        store.deleteDictionaryEntry(entry);
                        break;
                    }
                }
            }
            changeMs = double(timer.nsecsElapsed()) / 1e6;
        });
        mainMs.push_back(double(whole.nsecsElapsed()) / 1e6 - changeMs);
        QElapsedTimer rest;
        rest.start();
        store.flushPersistence();
        queueMs.push_back(double(rest.nsecsElapsed()) / 1e6);
        state.SetIterationTime(mainMs.back() / 1000);
        ++change;
    }
    state.counters["mainP50ms"] = percentile(mainMs, 0.5);
    state.counters["mainP95ms"] = percentile(mainMs, 0.95);
    state.counters["mainMaxMs"] = percentile(mainMs, 1);
    state.counters["queueP50ms"] = percentile(queueMs, 0.5);
    state.counters["queueP95ms"] = percentile(queueMs, 0.95);
}
BENCHMARK(BM_StoreSaveMainThreadPart)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DiagnosticLogging::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
