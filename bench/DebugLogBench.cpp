#include "diagnostics/AppLogger.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

// What a log call costs while logging is off (the common case) and while it is on.
static void BM_LogWhileOff(benchmark::State& state)
{
    DiagnosticLogging::setEnabled(false);
    for (auto _ : state)
        AppLogger::shared().log([] { return QStringLiteral("hotkey pressed action=") + QString::number(42); });
}
BENCHMARK(BM_LogWhileOff);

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
