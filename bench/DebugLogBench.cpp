#include "diagnostics/AppLogger.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

// What a log call costs while logging is off (the common case) and while it is on. The
// off cases should cost about what the empty call beside them costs: one relaxed load.
[[gnu::noinline]] static void emptyCall(int value)
{
    benchmark::DoNotOptimize(value);
}

static void BM_EmptyCall(benchmark::State& state)
{
    for (auto _ : state)
        emptyCall(42);
}
BENCHMARK(BM_EmptyCall);

static void BM_LogWhileOff(benchmark::State& state)
{
    DiagnosticLogging::setEnabled(false);
    for (auto _ : state)
        ORVANE_LOG(QStringLiteral("hotkey pressed action=") + QString::number(42));
}
BENCHMARK(BM_LogWhileOff);

static void BM_AppLoggerLogWhileOff(benchmark::State& state)
{
    DiagnosticLogging::setEnabled(false);
    for (auto _ : state)
        AppLogger::shared().log([] { return QStringLiteral("hotkey pressed action=") + QString::number(42); });
}
BENCHMARK(BM_AppLoggerLogWhileOff);

static void BM_DebugLogAppendWhileOff(benchmark::State& state)
{
    QTemporaryDir dir;
    DebugLog log(dir.path());
    DiagnosticLogging::setEnabled(false);
    for (auto _ : state)
        log.append([] { return QStringLiteral("speechInput transcribe begin provider=") + QString::number(42); });
}
BENCHMARK(BM_DebugLogAppendWhileOff);

static void BM_DebugLogAppendWhileOn(benchmark::State& state)
{
    QTemporaryDir dir;
    DebugLog log(dir.path());
    DiagnosticLogging::setEnabled(true);
    for (auto _ : state)
        log.appendText(QStringLiteral("speechInput transcribe begin provider=doubaoStream"));
    log.flush();
    DiagnosticLogging::setEnabled(false);
}
BENCHMARK(BM_DebugLogAppendWhileOn);

BENCHMARK_MAIN();
