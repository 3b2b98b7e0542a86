#include "platform/linux/LinuxProcessRelauncher.h"

#include <QProcess>

const QString LinuxProcessRelauncher::script = QStringLiteral(
    R"(sleep 2; kill -TERM "$1" 2>/dev/null || true; sleep 2; kill -KILL "$1" 2>/dev/null || true; exec "$2")");

// The new copy starts only once the old one is gone (asked to end, then killed, each
// bounded), and itself waits a while for the data folder's lock, which a child of the old
// copy may hold a moment longer.
const QString LinuxProcessRelauncher::afterExitScript = QStringLiteral(
    R"(i=0; while kill -0 "$1" 2>/dev/null && [ "$i" -lt 100 ]; do sleep 0.1; i=$((i+1)); done; )"
    R"(if kill -0 "$1" 2>/dev/null; then kill -TERM "$1" 2>/dev/null; i=0; )"
    R"(while kill -0 "$1" 2>/dev/null && [ "$i" -lt 30 ]; do sleep 0.1; i=$((i+1)); done; fi; )"
    R"(if kill -0 "$1" 2>/dev/null; then kill -KILL "$1" 2>/dev/null; sleep 0.2; fi; )"
    R"(ORVANE_RELAUNCH_LOCK_WAIT_MS=10000 exec "$2")");

namespace {

bool startShell(const QString& script, const QString& name, qint64 pid, const QString& programPath, QString* error)
{
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments({QStringLiteral("-c"), script, name, QString::number(pid), programPath});
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    if (shell.startDetached())
        return true;
    if (error)
        *error = shell.errorString();
    return false;
}

} // namespace

bool LinuxProcessRelauncher::relaunch(qint64 pid, const QString& programPath, QString* error)
{
    return startShell(script, QStringLiteral("zenu-stall-recovery"), pid, programPath, error);
}

bool LinuxProcessRelauncher::relaunchAfterExit(qint64 pid, const QString& programPath, QString* error)
{
    return startShell(afterExitScript, QStringLiteral("orvane-update-relaunch"), pid, programPath, error);
}
