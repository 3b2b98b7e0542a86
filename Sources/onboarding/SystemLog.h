#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// The system log (syslog), written whatever the diagnostic logging mode: the permission
// guidance's lines go here so a user's grant walk can be followed without log mode.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    // One English line, "component event key=value"; any thread.
    virtual void write(const QString& line) = 0;

    // syslog(3) under the program's name.
    static SystemLog& syslog();
};

// Keeps the lines instead of sending them (tests, headless runs).
class RecordingSystemLog final : public SystemLog {
public:
    void write(const QString& line) override;
    QStringList lines() const;
    // The lines that begin with `prefix`.
    QStringList linesStartingWith(const QString& prefix) const;

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};
