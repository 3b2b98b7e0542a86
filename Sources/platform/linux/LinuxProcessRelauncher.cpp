#include "platform/linux/LinuxProcessRelauncher.h"

#include "platform/RunningApplications.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

namespace {

// "running PID [START]": the process exists, has not exited and, given START, still has
// that start time, so an id the kernel has handed to another process is never signalled.
const QString runningFunction = QStringLiteral(
    R"sh(running() { t=$2; s=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || return 1; set -- $s; )sh"
    R"sh([ "$#" -ge 20 ] && [ "$1" != Z ] && [ "$1" != X ] && { [ -z "$t" ] || [ "${20}" = "$t" ]; }; }; )sh");

bool startShell(const QStringList& shellArguments, QString* error)
{
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments(shellArguments);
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

const QString LinuxProcessRelauncher::script = runningFunction
    + QStringLiteral(R"sh(sleep 2; running "$1" "$2" && kill -TERM "$1" 2>/dev/null; sleep 2; )sh"
                     R"sh(running "$1" "$2" && kill -KILL "$1" 2>/dev/null; exec "$3")sh");

LinuxProcessRelauncher::LinuxProcessRelauncher(QString updateScript)
    : m_updateScript(std::move(updateScript))
{
}

QString LinuxProcessRelauncher::updateScriptBesideProgram()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + updateScriptName;
}

bool LinuxProcessRelauncher::relaunch(qint64 pid, const QString& programPath, QString* error)
{
    return startShell({QStringLiteral("-c"), script, QStringLiteral("zenu-stall-recovery"), QString::number(pid),
                       startTimeOf(pid), programPath},
                      error);
}

bool LinuxProcessRelauncher::relaunchAfterExit(qint64 pid, const QString& programPath, const FirstStart& firstStart,
                                               QString* error)
{
    const QString updateScript = m_updateScript.isEmpty() ? updateScriptBesideProgram() : m_updateScript;
    // Read by the shell as it runs: a script that is not there would only fail later.
    if (!QFileInfo(updateScript).isFile() || !QFileInfo(updateScript).isReadable()) {
        if (error)
            *error = QStringLiteral("no relaunch script at ") + updateScript;
        return false;
    }
    return startShell({updateScript, QString::number(pid), startTimeOf(pid), programPath, firstStart.installRoot,
                       firstStart.build, firstStart.previousTarget, firstStart.startedMark, firstStart.failureRecord,
                       QString::number(std::max<qint64>(1, firstStart.limit.count())),
                       QString::number(std::max<qint64>(0, firstStart.healthyWindow.count()))},
                      error);
}
