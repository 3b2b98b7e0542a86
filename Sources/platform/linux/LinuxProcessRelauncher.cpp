#include "platform/linux/LinuxProcessRelauncher.h"

#include <QProcess>

const QString LinuxProcessRelauncher::script = QStringLiteral(
    R"(sleep 2; kill -TERM "$1" 2>/dev/null || true; sleep 2; kill -KILL "$1" 2>/dev/null || true; exec "$2")");

bool LinuxProcessRelauncher::relaunch(qint64 pid, const QString& programPath, QString* error)
{
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments({QStringLiteral("-c"), script, QStringLiteral("zenu-stall-recovery"), QString::number(pid),
                        programPath});
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    if (shell.startDetached())
        return true;
    if (error)
        *error = shell.errorString();
    return false;
}
