#pragma once

#include "platform/ProcessRelauncher.h"

// Relaunches through a detached "/bin/sh" whose script takes the process id, its start
// time and the program (and a watched start's paths) as positional arguments, so nothing
// is ever spliced into the script text. An update's relaunch runs the script file
// "orvane-update-relaunch", installed beside the program (its arguments are documented
// at its top).
class LinuxProcessRelauncher final : public ProcessRelauncher {
public:
    // `updateScript`: the update relaunch's script; empty: the one beside the running program.
    explicit LinuxProcessRelauncher(QString updateScript = {});

    bool relaunch(qint64 pid, const QString& programPath, QString* error) override;
    bool relaunchAfterExit(qint64 pid, const QString& programPath, const FirstStart& firstStart,
                           QString* error) override;

    static inline const QString updateScriptName = QStringLiteral("orvane-update-relaunch");
    // "<folder of the running program>/orvane-update-relaunch"
    static QString updateScriptBesideProgram();
    // The stall recovery's script: $1 pid, $2 its start time, $3 program.
    static const QString script;

private:
    QString m_updateScript;
};
