#pragma once

#include "diagnostics/DebugLog.h"
#include "support/DebugLogMessages.h"

#include <QStringList>
#include <QTemporaryDir>

// The lines the program's shared log (AppLogger::shared()) got during a test, diagnostic
// logging on meanwhile. The log is kept in a folder of this process when nothing opened it
// before; when something did, it may sit in the test-mode data folder that test processes
// running beside this one share, so only this process's own lines are read.
class SharedDebugLog {
public:
    QStringList lines() { return debugLogMessages(DebugLog::shared(), true).mid(m_before); }
    QStringList linesWith(const QString& part) { return lines().filter(part); }

private:
    static bool useOwnFolder()
    {
        static QTemporaryDir folder;
        DebugLog::useFolderForShared(folder.path());
        return true;
    }

    bool m_ownFolder = useOwnFolder();
    LoggingOn m_on;
    qsizetype m_before = debugLogMessages(DebugLog::shared(), true).size();
};
