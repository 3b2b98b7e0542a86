#pragma once

#include "diagnostics/AppLogger.h"
#include "diagnostics/DebugLog.h"
#include "diagnostics/DiagnosticLogging.h"
#include "support/DebugLogMessages.h"
#include "support/TempDataRoot.h"

#include <QStringList>

#include <cstdio>

// Diagnostic logging switched on for the test's lifetime, into a debug log of its own;
// `lines()` gives the messages written so far, without the log's time and session prefix.
class CapturedLog {
public:
    explicit CapturedLog(bool loggingOn = true)
        : m_log(m_root.orvaneFolder())
        , m_sink(std::fopen("/dev/null", "w"))
        , m_logger(m_log, m_sink)
    {
        DiagnosticLogging::setEnabled(loggingOn);
    }
    ~CapturedLog()
    {
        DiagnosticLogging::setEnabled(false);
        m_log.flush();
        std::fclose(m_sink);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    AppLogger& logger() { return m_logger; }

    QStringList lines() { return debugLogMessages(m_log); }
    // The lines that contain `part`.
    QStringList linesWith(const QString& part)
    {
        return lines().filter(part);
    }

private:
    TempDataRoot m_root;
    DebugLog m_log;
    std::FILE* m_sink;
    AppLogger m_logger;
};
