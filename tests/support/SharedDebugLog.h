#pragma once

#include "diagnostics/DebugLog.h"
#include "support/DebugLogMessages.h"

#include <QStringList>
#include <QTemporaryDir>

// The lines the program's shared log (AppLogger::shared()) got during a test, diagnostic
// logging on meanwhile. The log is kept in a folder of this process, so tests running
// beside it in other processes never add lines to it.
class SharedDebugLog {
public:
    QStringList lines() { return debugLogMessages(DebugLog::shared()).mid(m_before); }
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
    qsizetype m_before = debugLogMessages(DebugLog::shared()).size();
};
