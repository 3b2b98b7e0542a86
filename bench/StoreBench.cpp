#include "BenchWaiting.h"
#include "RealisticSnapshot.h"
#include "platform/PrivateFiles.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

// Loading and saving a store of 10,000 notes like those a long-used program keeps:
// dictations with their metric fields and assistant answers with screenshots; each
// should stay under 50 ms at the 95th percentile.
namespace {

// Wall-clock percentiles of the iterations (the bench's own figure is a mean).
void reportPercentiles(benchmark::State& state, const std::vector<double>& ms)
{
    state.counters["p50ms"] = percentile(ms, 0.5);
    state.counters["p95ms"] = percentile(ms, 0.95);
    state.counters["maxMs"] = percentile(ms, 1);
}

void BM_StoreLoad(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    PrivateFiles::writeAtomically(path, realisticSnapshot().encodeFile());
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        auto decoded = AssistantSnapshot::decodeFile(file.readAll());
        benchmark::DoNotOptimize(decoded);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    reportPercentiles(state, ms);
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_StoreSave(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    const AssistantSnapshot snapshot = realisticSnapshot();
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        snapshot.saveFile(path);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    reportPercentiles(state, ms);
}
// The whole save as the store's queue runs it: the atomic write of the file as it is encoded, with its fsync.
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

BENCHMARK_MAIN();
