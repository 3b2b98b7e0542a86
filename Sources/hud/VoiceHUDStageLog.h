#pragma once

#include "model/AppSection.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QUuid>

#include <optional>

class AppLogger;

// How fast a HUD session reaches the screen: each stage keeps a monotonic time and
// writes one line with the milliseconds since the hot-key press.
class VoiceHUDStageLog {
public:
    static constexpr qint64 budgetMs = 20;

    VoiceHUDStageLog(const Clock& clock, AppLogger& logger);

    // A new session identifier and no stages.
    void startSession();
    QUuid sessionID() const { return m_sessionID; }
    // Stage name to uptime in nanoseconds.
    const QHash<QString, quint64>& stageTimes() const { return m_stageTimes; }
    bool contains(const QString& stage) const { return m_stageTimes.contains(stage); }

    void record(const QString& stage, InputMode mode, const QString& detail = {});
    // Records the stage, then moves its time back to `triggeredAt` so later stages count
    // from the key press. With `ageDetail` the line carries "actionAgeMs=".
    void recordFrom(const QString& stage, InputMode mode, const QDateTime& triggeredAt, bool ageDetail);

private:
    quint64 uptimeNanoseconds() const;

    const Clock& m_clock;
    AppLogger& m_logger;
    QUuid m_sessionID;
    QHash<QString, quint64> m_stageTimes;
};
