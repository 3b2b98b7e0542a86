#pragma once

#include "support/X11TestSession.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>

// The accessibility bus and, unless `windowManager` is false, a window manager.
inline X11TestSession::Options privateDesktopOptions(bool windowManager = true)
{
    X11TestSession::Options options;
    options.accessibilityBus = true;
    options.windowManager = windowManager;
    return options;
}

// The main of a bench against other X clients: a private display, which `desktop` points at
// while the benchmarks run, our side on `platform`; `after` frees what they kept before the
// desktop goes down.
template <typename After>
int runOnPrivateDesktop(int argc, char** argv, X11TestSession*& desktop, const X11TestSession::Options& options,
                        const char* platform, After after)
{
    X11TestSession session(options);
    QString error;
    if (!session.start(&error)) {
        std::fprintf(stderr, "no desktop: %s\n", qPrintable(error));
        return 1;
    }
    session.exportToCurrentProcess();
    qputenv("QT_QPA_PLATFORM", platform);
    desktop = &session;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    after();
    return 0;
}
