/*
 * Each message moves into a task on the serial queue; flush waits by running an empty task
 * synchronously behind those already queued.
 */
#include "hotkeys/HotKeyDiagnosticLog.h"

#include "diagnostics/AppLogger.h"

HotKeyDiagnosticLog::HotKeyDiagnosticLog(AppLogger& logger)
    : m_logger(logger)
{
}

HotKeyDiagnosticLog& HotKeyDiagnosticLog::shared()
{
    static HotKeyDiagnosticLog log(AppLogger::shared());
    return log;
}

void HotKeyDiagnosticLog::enqueue(HotKeyDiagnosticMessage message)
{
    m_queue.async([this, message = std::move(message)] { m_logger.log([&] { return message.text(); }); });
}

void HotKeyDiagnosticLog::flush()
{
    m_queue.sync([] {});
}
