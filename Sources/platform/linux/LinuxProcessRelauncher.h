#pragma once

#include "platform/ProcessRelauncher.h"

// Relaunches through a detached "/bin/sh" whose script takes the process id, its start
// time and the program (and a watched start's paths) as positional arguments, so nothing
// is ever spliced into the script text.
class LinuxProcessRelauncher final : public ProcessRelauncher {
public:
    bool relaunch(qint64 pid, const QString& programPath, QString* error) override;
    bool relaunchAfterExit(qint64 pid, const QString& programPath, const FirstStart& firstStart,
                           QString* error) override;

    static const QString script;
    static const QString afterExitScript;
};
