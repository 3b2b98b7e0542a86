#pragma once

#include <QString>

#include <chrono>

// Ends a running process from outside and starts the program again, from a detached
// child that outlives the process it ends.
class ProcessRelauncher {
public:
    // An update's first start, watched from outside: the new build must mark itself
    // started in `startedMark` (it finds the path in ORVANE_UPDATE_STARTED_MARK) within
    // `limit`, then healthy once it has run `healthyWindow` more (it finds the window in
    // ORVANE_UPDATE_HEALTHY_AFTER), or say that it handed its start over to a running copy
    // of the same build. Otherwise it is ended, "current" in `installRoot` is pointed back
    // at `previousTarget`, `build` is appended to `failureRecord` and the program is
    // started again from the previous build. No `startedMark`: the start is not watched.
    struct FirstStart {
        QString installRoot;
        QString build;
        QString previousTarget;
        QString startedMark;
        QString failureRecord;
        std::chrono::seconds limit {60};
        std::chrono::seconds healthyWindow {30};
    };

    virtual ~ProcessRelauncher() = default;

    // After 2 s sends the terminate signal to `pid`, 2 s later the kill signal, then
    // starts `programPath`. A process that is not the one running when asked (its start
    // time differs: the id was reused) is never signalled. Returns once the child is
    // launched; false with `error` set when it cannot be.
    virtual bool relaunch(qint64 pid, const QString& programPath, QString* error) = 0;
    // Waits up to 10 s for `pid` to end by itself (then sends the terminate signal) and
    // starts `programPath`: the form an update uses, whose process leaves in order.
    virtual bool relaunchAfterExit(qint64 pid, const QString& programPath, const FirstStart& firstStart,
                                   QString* error) = 0;
};
