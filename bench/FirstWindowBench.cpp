// The program's start: launch -> its first window mapped, on a desktop of its own (Xvfb,
// session and accessibility buses, a sound server; no window manager, so the map is seen
// on the root window), signed out, its service origin a closed loopback port, a fresh home
// each run. Counters: wall time to the map (p50, p95) and the processor time the program
// had used by then (p50, p95). Target on an idle machine: p95 at most 250 ms wall and
// 200 ms of processor time.
#include "support/PulseAudioTestServer.h"
#include "support/X11TestSession.h"

#include "BenchWaiting.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>
#include <poll.h>
#include <unistd.h>
#include <vector>

// Last: the X headers define macros that clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

X11TestSession* desktop = nullptr;

qint64 windowProcess(Display* display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    qint64 pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && count == 1 && format == 32)
        pid = qint64(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// Processor time (user and system) the process has used, in milliseconds.
double processorMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which may hold spaces: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = double(fields.at(11).toLongLong() + fields.at(12).toLongLong());
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Waits for a window of `pid` to be mapped; false at the deadline.
bool waitForMappedWindow(Display* display, qint64 pid, int deadlineMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < deadlineMs) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect && windowProcess(display, event.xmap.window) == pid)
                return true;
        }
        pollfd descriptor {ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, 5);
    }
    return false;
}

void BM_FirstWindow(benchmark::State& state)
{
    QTcpServer refusing;
    refusing.listen(QHostAddress::LocalHost);
    const quint16 closedPort = refusing.serverPort();
    refusing.close();
    Display* display = XOpenDisplay(desktop->display().toLocal8Bit().constData());
    if (!display) {
        state.SkipWithError("the desktop's display does not open");
        return;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    std::vector<double> wall;
    std::vector<double> processor;
    for (auto _ : state) {
        QTemporaryDir home;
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
        QElapsedTimer timer;
        timer.start();
        program.start(QStringLiteral(ORVANE_EXECUTABLE), {});
        const bool mapped = program.waitForStarted(10000) && waitForMappedWindow(display, program.processId(), 20000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double usedMs = mapped ? processorMs(program.processId()) : 0;
        program.terminate();
        if (!program.waitForFinished(5000)) {
            program.kill();
            program.waitForFinished(5000);
        }
        if (!mapped) {
            state.SkipWithError("the program mapped no window");
            break;
        }
        state.SetIterationTime(seconds);
        wall.push_back(seconds * 1000.0);
        processor.push_back(usedMs);
        // The next start finds the previous instance gone from the bus.
        spinUntil([] { return false; }, 300);
    }
    XCloseDisplay(display);
    state.counters["wall_ms_p50"] = percentile(wall, 0.5);
    state.counters["wall_ms_p95"] = percentile(wall, 0.95);
    state.counters["cpu_ms_p50"] = percentile(processor, 0.5);
    state.counters["cpu_ms_p95"] = percentile(processor, 0.95);
}

BENCHMARK(BM_FirstWindow)->Iterations(20)->Unit(benchmark::kMillisecond)->UseManualTime();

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
