#pragma once

#include "support/X11TestSession.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>

// The main of a bench against other X clients: a private display with a window manager and
// the accessibility bus, which `desktop` points at while the benchmarks run; `after` frees
// what they kept before the desktop goes down.
template <typename After>
int runOnPrivateDesktop(int argc, char** argv, X11TestSession*& desktop, After after)
{
    X11TestSession session([] {
        X11TestSession::Options options;
        options.accessibilityBus = true;
        options.windowManager = true;
        return options;
    }());
    QString error;
    if (!session.start(&error)) {
        std::fprintf(stderr, "no desktop: %s\n", qPrintable(error));
        return 1;
    }
    session.exportToCurrentProcess();
    qputenv("QT_QPA_PLATFORM", "offscreen");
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
