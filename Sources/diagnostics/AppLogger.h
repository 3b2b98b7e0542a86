#pragma once

#include "diagnostics/DebugLog.h"
#include "diagnostics/DiagnosticLogging.h"

#include <QString>

#include <cstdio>

// The program's log call. While diagnostic logging is on, a message goes to standard
// output as "[Orvane] <message>" and to the debug log; while it is off the message is
// never built.
class AppLogger {
public:
    explicit AppLogger(DebugLog& debugLog, std::FILE* output = stdout);
    static AppLogger& shared();

    // `message` is a callable yielding the text (QString or anything convertible).
    template <typename Message>
    void log(Message&& message)
    {
        if (!DiagnosticLogging::isEnabled())
            return;
        write(QString(message()));
    }

private:
    void write(const QString& message);

    DebugLog& m_debugLog;
    std::FILE* m_output;
};

// Shorthand for AppLogger::shared().log([&] { return ...; }); while logging is off it
// reads the switch and nothing else.
#define ORVANE_LOG(expr)                                                                              \
    (DiagnosticLogging::isEnabled() ? AppLogger::shared().log([&]() -> QString { return (expr); }) \
                                    : void())
