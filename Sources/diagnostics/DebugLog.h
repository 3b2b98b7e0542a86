#pragma once

#include "diagnostics/DiagnosticLogging.h"
#include "platform/SerialQueue.h"

#include <QString>
#include <QStringList>

#include <optional>

// "debug.log" in the program's data folder: one timestamped line per message while
// diagnostic logging is on, cut back to its last 4 MiB once it reaches 20 MiB.
class DebugLog {
public:
    static constexpr quint64 maximumLogBytes = 20 * 1024 * 1024;
    static constexpr quint64 retainedLogBytes = 4 * 1024 * 1024;
    static constexpr quint64 recentReadBytes = 2 * 1024 * 1024;

    // Without a folder the log lives in "<Application Support>/Orvane".
    explicit DebugLog(std::optional<QString> folder = std::nullopt);
    static DebugLog& shared();
    // The folder shared() keeps its log in; has no effect once shared() was first used.
    static void useFolderForShared(const QString& folder);

    QString url() const { return m_logPath; }
    // Eight upper-case hexadecimal digits fixed for this log object.
    QString sessionTag() const { return m_sessionTag; }

    // `message` is a callable yielding the text; it is called only while logging is on.
    template <typename Message>
    void append(Message&& message)
    {
        if (!DiagnosticLogging::isEnabled())
            return;
        const auto session = DiagnosticLogging::sessionID();
        if (!session)
            return;
        enqueueLine(*session, QString(message()));
    }
    // Appends an already built text under the active session.
    void appendText(const QString& text);

    QStringList recentLines(int limit = 80);
    void clear();
    void flush();

private:
    void enqueueLine(const QUuid& session, QString message);
    void writeLine(const QString& message);

    QString m_logPath;
    QString m_sessionTag;
    SerialQueue m_queue;
};
