/*
 * Keeps a depth counter around voice inputs and acts on its edges: going from 0 to 1 stops the
 * correction watch, returning to 0 is logged as the exit. Calls pair by count, not by reason.
 */
#include "voice/VoiceInputCriticalSection.h"

#include "diagnostics/AppLogger.h"

#define LOG_LINE(expr) m_logger.log([&]() -> QString { return (expr); })

VoiceInputCriticalSection::VoiceInputCriticalSection(
    AppLogger& logger, std::function<void(const QString&)> cancelCorrectionObservation)
    : m_logger(logger)
    , m_cancelCorrectionObservation(std::move(cancelCorrectionObservation))
{
}

void VoiceInputCriticalSection::begin(const QString& reason)
{
    const int before = m_depth++;
    if (before == 0) {
        if (m_cancelCorrectionObservation)
            m_cancelCorrectionObservation(QStringLiteral("voiceInput.") + reason);
        LOG_LINE(QStringLiteral("voiceInput criticalSection entered reason=") + reason);
        return;
    }
    LOG_LINE(QStringLiteral("voiceInput criticalSection nested reason=") + reason + QStringLiteral(" depth=")
        + QString::number(m_depth));
}

void VoiceInputCriticalSection::end(const QString& reason)
{
    // A surplus end is logged and dropped, which keeps the depth from going negative: at -1 the
    // next begin would not see 0 and would leave the correction watch running.
    if (m_depth <= 0) {
        LOG_LINE(QStringLiteral("voiceInput criticalSection end ignored reason=") + reason + QStringLiteral(" depth=0"));
        return;
    }
    if (--m_depth == 0)
        LOG_LINE(QStringLiteral("voiceInput criticalSection exited reason=") + reason);
}
