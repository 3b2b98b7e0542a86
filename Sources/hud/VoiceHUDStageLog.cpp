/*
 * Times the stages of a HUD session and logs a line for each. Durations come from the clock's
 * uptime; recordFrom also uses its wall time to learn how old a trigger is. startSession must come
 * first for a new session, or stages are measured from the previous one's origin.
 */
#include "hud/VoiceHUDStageLog.h"

#include "diagnostics/AppLogger.h"

#include <algorithm>
#include <cmath>

VoiceHUDStageLog::VoiceHUDStageLog(const Clock& clock, AppLogger& logger)
    : m_clock(clock)
    , m_logger(logger)
    , m_sessionID(QUuid::createUuid())
{
}

void VoiceHUDStageLog::startSession()
{
    m_sessionID = QUuid::createUuid();
    m_stageTimes.clear();
}

quint64 VoiceHUDStageLog::uptimeNanoseconds() const
{
    return quint64(std::llround(std::max(0.0, m_clock.uptime()) * 1e9));
}

void VoiceHUDStageLog::record(const QString& stage, InputMode mode, const QString& detail)
{
    const quint64 now = uptimeNanoseconds();
    // Stored before the origin is looked up, so "fnDown" itself logs 0. Recording a stage again
    // replaces its time.
    m_stageTimes.insert(stage, now);
    std::optional<quint64> origin;
    if (auto it = m_stageTimes.constFind(QStringLiteral("fnDown")); it != m_stageTimes.cend())
        origin = *it;
    else if (auto it = m_stageTimes.constFind(QStringLiteral("presentationRequested")); it != m_stageTimes.cend())
        origin = *it;
    // Whole milliseconds, cut off: 18.7 logs 18, and 20.9 still counts as within the budget of 20.
    const qint64 elapsedMs = origin && *origin <= now ? qint64((now - *origin) / 1'000'000) : 0;
    const bool budgeted = stage == QLatin1String("primingShown") || stage == QLatin1String("startupShown")
        || stage == QLatin1String("contentLayout");
    m_logger.log([&] {
        QString line = QStringLiteral("voiceHUD session=%1 stage=%2 elapsedMs=%3 mode=%4")
                           .arg(m_sessionID.toString(QUuid::WithoutBraces).toUpper().left(8), stage)
                           .arg(elapsedMs)
                           .arg(toString(mode));
        if (budgeted)
            line += QStringLiteral(" budgetMs=20 withinBudget=") + (elapsedMs <= budgetMs ? QStringLiteral("true") : QStringLiteral("false"));
        if (!detail.isEmpty())
            line += QLatin1Char(' ') + detail;
        return line;
    });
}

void VoiceHUDStageLog::recordFrom(const QString& stage, InputMode mode, const QDateTime& triggeredAt, bool ageDetail)
{
    const double ageSeconds = std::max(0.0, double(triggeredAt.msecsTo(m_clock.now())) / 1000.0);
    record(stage, mode, ageDetail ? QStringLiteral("actionAgeMs=%1").arg(qint64(ageSeconds * 1000.0)) : QString());
    const quint64 now = uptimeNanoseconds();
    const quint64 age = quint64(ageSeconds * 1e9);
    // Comes after record, which stores the present time. A trigger 30 ms old at uptime 10 s is
    // kept as 9.97 s, so a stage 12 ms later logs 42. The min stops the unsigned subtraction from
    // wrapping.
    m_stageTimes.insert(stage, now - std::min(now, age));
}
