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

// The messages of a debug log once written, without their timestamp and session prefix.
inline QStringList debugLogMessages(DebugLog& log)
{
    log.flush();
    QStringList result;
    for (const QString& line : QString::fromUtf8(TempDataRoot::readFile(log.url())).split(QLatin1Char('\n'))) {
        const qsizetype end = line.indexOf(QStringLiteral("] "));
        if (end >= 0)
            result.append(line.mid(end + 2));
    }
    return result;
}
