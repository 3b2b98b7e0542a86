/*
 * Writes a message first to the output stream and then to the debug log, and hooks the platform
 * layer's log lines into that same path during static initialisation.
 */
#include "diagnostics/AppLogger.h"

#include "platform/PlatformLog.h"

#include <mutex>

namespace {
// The platform layer's lines go where the program's own go.
[[maybe_unused]] const bool platformLogInstalled = [] {
    // The text is already built here, so the lambda merely wraps it in the callable that `log`
    // expects.
    PlatformLog::install({&DiagnosticLogging::isEnabled,
                          [](const QString& message) { AppLogger::shared().log([&] { return message; }); }});
    return true;
}();
} // namespace

AppLogger::AppLogger(DebugLog& debugLog, std::FILE* output)
    : m_debugLog(debugLog)
    , m_output(output)
{
}

AppLogger& AppLogger::shared()
{
    static AppLogger logger(DebugLog::shared());
    return logger;
}

void AppLogger::write(const QString& message)
{
    // One mutex serves every logger, so lines from different threads do not mix; it is released
    // before the debug log is called.
    static std::mutex outputMutex;
    {
        const QByteArray line = "[Orvane] " + message.toUtf8() + '\n';
        std::lock_guard guard(outputMutex);
        std::fwrite(line.constData(), 1, size_t(line.size()), m_output);
        std::fflush(m_output);
    }
    m_debugLog.appendText(message);
}
