#pragma once

#include "diagnostics/DebugLog.h"
#include "platform/ApplicationBundle.h"
#include "platform/CrashReportFolders.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

// An exception that nothing caught, as the terminate handler sees it.
struct UncaughtException {
    QString name;
    std::optional<QString> reason;
    QStringList callStackSymbols;

    // The exception being handled right now (inside a terminate handler), with the
    // current call stack.
    static UncaughtException current();
};

// Marks in the debug log how each run began and ended. A marker in the user defaults
// is set from a marked launch until a marked clean exit; a launch that finds it still
// set reports the previous run as unclean and names the newest crash report. Nothing
// happens while diagnostic logging is off.
class AppLifecycleDiagnostics {
public:
    static inline const QString runningKey = QStringLiteral("Orvane.diagnostics.running");

    struct Environment {
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<const ApplicationBundle> bundle;
        std::shared_ptr<const CrashReportFolders> crashReportFolders;
        DebugLog* debugLog = nullptr;
        qint64 pid = 0;
        // The path the launch line names as the program.
        QString programPath;
    };

    explicit AppLifecycleDiagnostics(Environment environment);

    // The instance of the program, made on first use from the services given to
    // `useServicesForShared` (the installed ones otherwise).
    static AppLifecycleDiagnostics& shared();
    static void useServicesForShared(const PlatformServices& services);
    // The environment of this process on the given services, writing to DebugLog::shared().
    static Environment processEnvironment(const PlatformServices& services);

    // Acts once until the next clean exit.
    void markLaunch();
    // Clears the marker, logs the reason and waits until the debug log is written.
    void markCleanExit(const QString& reason);
    // Logs the name, reason and the first 12 call-stack lines, and waits for the debug log.
    void logUncaughtException(const UncaughtException& exception);

    // Path and ISO-8601 date of the newest crash report of the program, or "none".
    QString latestCrashReportSummary() const;

    // Logs uncaught exceptions through the shared instance before the process aborts.
    static void installUncaughtExceptionHandler();

private:
    Environment m_environment;
    std::atomic<bool> m_didMarkLaunch {false};
};
