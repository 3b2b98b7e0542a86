// The program at rest: started on a desktop of its own (Xvfb with a window manager, session
// and accessibility buses, a sound server), signed out, its service origin a closed loopback
// port. After 10 s it counts the context switches summed over all the program's threads
// over 5 s: each is one wake-up of a sleeping thread (or one preemption). Counters: wake-ups
// per second (median and largest of the runs); the label names the thread that woke most.
// Target: at most 2 wake-ups per second.
#include "support/PulseAudioTestServer.h"
#include "support/X11TestSession.h"

#include "BenchWaiting.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

X11TestSession* desktop = nullptr;

// Context switches of each thread ("tid name"), from /proc.
QHash<QString, qint64> switchesByThread(qint64 pid)
{
    QHash<QString, qint64> counted;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        QFile name(tasks.filePath(task) + QStringLiteral("/comm"));
        if (!status.open(QIODevice::ReadOnly) || !name.open(QIODevice::ReadOnly))
            continue;
        qint64 count = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.contains("ctxt_switches:"))
                count += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        counted.insert(task + QLatin1Char(' ') + QString::fromUtf8(name.readAll().trimmed()), count);
    }
    return counted;
}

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
    for (auto _ : state) {
        const QHash<QString, qint64> before = switchesByThread(program.processId());
        spinUntil([] { return false; }, 5000);
        const QHash<QString, qint64> after = switchesByThread(program.processId());
        qint64 total = 0;
        qint64 most = -1;
        for (auto thread = after.cbegin(); thread != after.cend(); ++thread) {
            const qint64 woke = thread.value() - before.value(thread.key());
            total += woke;
            if (woke > most) {
                most = woke;
                busiest = thread.key() + QStringLiteral(" %1/s").arg(double(woke) / 5.0);
            }
        }
        perSecond.push_back(double(total) / 5.0);
    }
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    state.counters["wakeups_per_s"] = percentile(perSecond, 0.5);
    state.counters["max_wakeups_per_s"] = percentile(perSecond, 1.0);
    state.SetLabel((QStringLiteral("busiest thread: ") + busiest).toStdString());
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
