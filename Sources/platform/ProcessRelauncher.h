#pragma once

#include <QString>

// Ends a running process from outside and starts the program again, from a detached
// child that outlives the process it ends.
class ProcessRelauncher {
public:
    virtual ~ProcessRelauncher() = default;

    // After 2 s sends the terminate signal to `pid`, 2 s later the kill signal, then
    // starts `programPath`. Returns once the child is launched; false with `error` set
    // when it cannot be.
    virtual bool relaunch(qint64 pid, const QString& programPath, QString* error) = 0;
    // Waits up to 10 s for `pid` to end by itself (then sends the terminate signal) and
    // starts `programPath`: the form an update uses, whose process leaves in order.
    virtual bool relaunchAfterExit(qint64 pid, const QString& programPath, QString* error) = 0;
};
