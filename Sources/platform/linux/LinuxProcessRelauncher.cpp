#include "platform/linux/LinuxProcessRelauncher.h"

#include "platform/RunningApplications.h"

#include <QProcess>

#include <algorithm>

namespace {

// "running PID [START]": the process exists, has not exited and, given START, still has
// that start time, so an id the kernel has handed to another process is never signalled.
const QString runningFunction = QStringLiteral(
    R"sh(running() { t=$2; s=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || return 1; set -- $s; )sh"
    R"sh([ "$#" -ge 20 ] && [ "$1" != Z ] && [ "$1" != X ] && { [ -z "$t" ] || [ "${20}" = "$t" ]; }; }; )sh");

bool startShell(const QString& script, const QString& name, const QStringList& arguments, QString* error)
{
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments(QStringList {QStringLiteral("-c"), script, name} + arguments);
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    if (shell.startDetached())
        return true;
    if (error)
        *error = shell.errorString();
    return false;
}

// Read now, while `pid` is the process the caller means; "-" matches no process.
QString startTimeOf(qint64 pid)
{
    const std::optional<quint64> start = RunningApplications::processStartTime(pid);
    return start ? QString::number(*start) : QStringLiteral("-");
}

} // namespace

// $1 pid, $2 its start time, $3 program.
const QString LinuxProcessRelauncher::script = runningFunction
    + QStringLiteral(R"sh(sleep 2; running "$1" "$2" && kill -TERM "$1" 2>/dev/null; sleep 2; )sh"
                     R"sh(running "$1" "$2" && kill -KILL "$1" 2>/dev/null; exec "$3")sh");

// $1 pid, $2 its start time, $3 program, $4 install root, $5 build, $6 previous target,
// $7 started mark, $8 failure record, $9 limit in seconds.
// The new copy starts only once the old one is gone (asked to end, then killed, each
// bounded), and itself waits a while for the data folder's lock, which a child of the old
// copy may hold a moment longer. A watched start that neither marks itself started in
// time nor keeps running is ended and the previous build started in its place.
const QString LinuxProcessRelauncher::afterExitScript = runningFunction
    + QStringLiteral(
        R"sh(i=0; while running "$1" "$2" && [ "$i" -lt 100 ]; do sleep 0.1; i=$((i+1)); done; )sh"
        R"sh(if running "$1" "$2"; then kill -TERM "$1" 2>/dev/null; i=0; )sh"
        R"sh(while running "$1" "$2" && [ "$i" -lt 30 ]; do sleep 0.1; i=$((i+1)); done; fi; )sh"
        R"sh(if running "$1" "$2"; then kill -KILL "$1" 2>/dev/null; sleep 0.2; fi; )sh"
        R"sh(export ORVANE_RELAUNCH_LOCK_WAIT_MS=10000; )sh"
        R"sh([ -n "$7" ] || exec "$3"; )sh"
        R"sh(rm -f "$7"; ORVANE_UPDATE_STARTED_MARK="$7" "$3" & n=$!; )sh"
        R"sh(i=0; while [ ! -e "$7" ] && running "$n" && [ "$i" -lt $(($9 * 10)) ]; do sleep 0.1; i=$((i+1)); done; )sh"
        R"sh(if [ -e "$7" ]; then rm -f "$7"; exit 0; fi; )sh"
        R"sh(if running "$n"; then kill -TERM "$n" 2>/dev/null; i=0; )sh"
        R"sh(while running "$n" && [ "$i" -lt 30 ]; do sleep 0.1; i=$((i+1)); done; )sh"
        R"sh(running "$n" && kill -KILL "$n" 2>/dev/null; fi; )sh"
        R"sh(umask 077; printf '%s\n' "$5" >> "$8"; )sh"
        R"sh({ [ -n "$6" ] && [ "$(readlink "$4/current")" = "builds/$5" ]; } || exit 1; )sh"
        R"sh({ ln -sfn "$6" "$4/current.new" && mv -Tf "$4/current.new" "$4/current"; } || exit 1; )sh"
        R"sh(exec "$3")sh");

bool LinuxProcessRelauncher::relaunch(qint64 pid, const QString& programPath, QString* error)
{
    return startShell(script, QStringLiteral("zenu-stall-recovery"),
                      {QString::number(pid), startTimeOf(pid), programPath}, error);
}

bool LinuxProcessRelauncher::relaunchAfterExit(qint64 pid, const QString& programPath, const FirstStart& firstStart,
                                               QString* error)
{
    return startShell(afterExitScript, QStringLiteral("orvane-update-relaunch"),
                      {QString::number(pid), startTimeOf(pid), programPath, firstStart.installRoot, firstStart.build,
                       firstStart.previousTarget, firstStart.startedMark, firstStart.failureRecord,
                       QString::number(std::max<qint64>(1, firstStart.limit.count()))},
                      error);
}
