/*
 * Sends each line to syslog(3) at notice level through one process-wide object, or keeps the lines
 * in a list that is read and written under one mutex.
 */
#include "onboarding/SystemLog.h"

#include <QMutexLocker>

#include <syslog.h>

namespace {

class Syslog final : public SystemLog {
public:
    Syslog() { openlog("orvane", LOG_PID, LOG_USER); }
    void write(const QString& line) override
    {
        // The text goes in as the argument of "%s", so a percent sign in it is not taken as a
        // format.
        const QByteArray bytes = line.toUtf8();
        ::syslog(LOG_NOTICE, "%s", bytes.constData());
    }
};

} // namespace

SystemLog& SystemLog::syslog()
{
    static Syslog log;
    return log;
}

void RecordingSystemLog::write(const QString& line)
{
    QMutexLocker lock(&m_mutex);
    m_lines.append(line);
}

QStringList RecordingSystemLog::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

QStringList RecordingSystemLog::linesStartingWith(const QString& prefix) const
{
    QMutexLocker lock(&m_mutex);
    QStringList found;
    for (const QString& line : m_lines) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}
