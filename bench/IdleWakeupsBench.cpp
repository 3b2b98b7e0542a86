// The program at rest: started on a desktop of its own (Xvfb with a window manager, session
// and accessibility buses, a sound server), signed out, its service origin a closed loopback
// port. After 10 s it counts the context switches summed over all the program's threads
// over 5 s: each is one wake-up of a sleeping thread (or one preemption). Counters: wake-ups
// per second (median and largest of the runs); the label names the threads that woke most.
// Target: at most 2 wake-ups per second.
#include "support/PulseAudioTestServer.h"
#include "support/X11TestSession.h"

#include "BenchWaiting.h"
#include "ThreadWakeups.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

X11TestSession* desktop = nullptr;

void BM_IdleWakeups(benchmark::State& state)
{
    QTemporaryDir home;
    QTcpServer refusing;
    refusing.listen(QHostAddress::LocalHost);
    const quint16 closedPort = refusing.serverPort();
    refusing.close();
    QProcessEnvironment environment = desktop->environment();
    for (const char* folder : {"data", "config", "cache"})
        QDir(home.path()).mkpath(QString::fromLatin1(folder));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("ORVANE_SERVICE_ORIGIN"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    environment.remove(QStringLiteral("ORVANE_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ORVANE_EXECUTABLE), {});
    if (!program.waitForStarted(10000)) {
        state.SkipWithError("the program did not start");
        return;
    }
    // Launch settles: the window, the hot keys, the first status reads.
    spinUntil([] { return false; }, 10000);

    std::vector<double> perSecond;
    QString busiest;
    for (auto _ : state)
        perSecond.push_back(wakeupsPerSecond(program.processId(), 5, [](int ms) { spinUntil([] { return false; }, ms); }, &busiest));
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    state.counters["wakeups_per_s"] = percentile(perSecond, 0.5);
    state.counters["max_wakeups_per_s"] = percentile(perSecond, 1.0);
    state.SetLabel((QStringLiteral("busiest threads: ") + busiest).toStdString());
}

BENCHMARK(BM_IdleWakeups)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir sound;
    PulseAudioTestServer server(sound.path());
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(error));
        return 1;
    }
    X11TestSession session([] {
        X11TestSession::Options options;
        options.accessibilityBus = true;
        options.windowManager = true;
        return options;
    }());
    if (!session.start(&error)) {
        std::fprintf(stderr, "no desktop: %s\n", qPrintable(error));
        return 1;
    }
    desktop = &session;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
