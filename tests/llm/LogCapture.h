/*
 * Captures standard output from construction and filters it into log lines on first request.
 * Either accessor ends the capture, and later calls reread the stored list, so a test must log
 * everything before it asks.
 */
#pragma once

#include "support/QtPrinters.h"
#include "diagnostics/DiagnosticLogging.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <QStringList>

// Turns diagnostic logging on and collects the lines the program logs to standard output.
class LogCapture {
public:
    LogCapture()
    {
        DiagnosticLogging::setEnabled(true);
        ::testing::internal::CaptureStdout();
    }
    ~LogCapture()
    {
        // GoogleTest permits a single stdout capture at a time, so one that lines() has not ended
        // must end here, or the next CaptureStdout() aborts.
        if (!m_taken)
            ::testing::internal::GetCapturedStdout();
        DiagnosticLogging::setEnabled(false);
    }

    // Every "[Orvane] " line so far, without the prefix; ends the capture.
    QStringList lines()
    {
        if (!m_taken) {
            const QString out = QString::fromStdString(::testing::internal::GetCapturedStdout());
            // The prefix is 9 characters long, hence mid(9); lines without it are dropped.
            for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (line.startsWith(QLatin1String("[Orvane] ")))
                    m_lines.append(line.mid(9));
            m_taken = true;
            if (qEnvironmentVariableIsSet("ORVANE_TEST_DUMP_LOG"))
                for (const QString& line : m_lines)
                    fprintf(stderr, "log: %s\n", qPrintable(line));
        }
        return m_lines;
    }
    QStringList linesStartingWith(const QString& prefix)
    {
        QStringList matching;
        for (const QString& line : lines())
            if (line.startsWith(prefix))
                matching.append(line);
        return matching;
    }

private:
    bool m_taken = false;
    QStringList m_lines;
};
