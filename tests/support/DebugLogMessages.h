#pragma once

#include "diagnostics/DebugLog.h"
#include "diagnostics/DiagnosticLogging.h"
#include "support/TempDataRoot.h"

#include <QStringList>

// Diagnostic logging on for one test.
struct LoggingOn {
    LoggingOn() { DiagnosticLogging::setEnabled(true); }
    ~LoggingOn() { DiagnosticLogging::setEnabled(false); }
};

// The messages of a debug log once written, without their timestamp and session prefix;
// with ownLinesOnly, only the lines this log object wrote, not those of other processes
// writing the same file.
inline QStringList debugLogMessages(DebugLog& log, bool ownLinesOnly = false)
{
    log.flush();
    const QString own = QStringLiteral(" [session ") + log.sessionTag() + QStringLiteral("] ");
    QStringList result;
    for (const QString& line : QString::fromUtf8(TempDataRoot::readFile(log.url())).split(QLatin1Char('\n'))) {
        const qsizetype end = line.indexOf(QStringLiteral("] "));
        if (end < 0 || (ownLinesOnly && !line.contains(own)))
            continue;
        result.append(line.mid(end + 2));
    }
    return result;
}
