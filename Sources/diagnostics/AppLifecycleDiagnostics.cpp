/*
 * Records launches, clean exits and uncaught exceptions in the debug log while diagnostic logging
 * is enabled. A flag in the user defaults is set at launch and cleared on clean exit, so finding
 * it set at the next launch marks the previous run as unclean and starts a search for the newest
 * crash report. The terminate handler goes through the shared instance, which takes its services
 * once, at first use.
 */
#include "diagnostics/AppLifecycleDiagnostics.h"

#include "diagnostics/DiagnosticLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace {

constexpr int loggedStackLines = 12;

// Guards the two variables below, so services cannot be swapped while the shared instance is being
// created.
std::mutex sharedMutex;
std::optional<PlatformServices> sharedServices;
bool sharedCreated = false;

QString textInfoValue(const ApplicationBundle& bundle, const QString& key)
{
    const QVariant value = bundle.infoValue(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("unknown");
}

QString demangled(const char* name)
{
    int status = 0;
    // The result is allocated with malloc, hence std::free after the text is copied. On failure
    // the raw name is used.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString result = QString::fromUtf8(status == 0 && readable ? readable : name);
    std::free(readable);
    return result;
}

} // namespace

// Call this while the exception is still being handled, because both the type and the reason come
// from the current exception.
UncaughtException UncaughtException::current()
{
    UncaughtException exception;
    const std::type_info* type = abi::__cxa_current_exception_type();
    exception.name = type ? demangled(type->name()) : QStringLiteral("unknown");
    if (const std::exception_ptr pointer = std::current_exception()) {
        try {
            // Rethrowing gives access to what(). A thrown type not derived from std::exception,
            // such as an int, keeps its type name but leaves the reason unset.
            std::rethrow_exception(pointer);
        } catch (const std::exception& e) {
            exception.reason = QString::fromUtf8(e.what());
        } catch (...) {
        }
    }
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    if (char** symbols = ::backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            exception.callStackSymbols.append(QString::fromLocal8Bit(symbols[i]));
        // The array and its strings are one allocation, so a single free releases them, after the
        // strings are copied.
        std::free(symbols);
    }
    return exception;
}

AppLifecycleDiagnostics::AppLifecycleDiagnostics(Environment environment)
    : m_environment(std::move(environment))
{
}

AppLifecycleDiagnostics::Environment AppLifecycleDiagnostics::processEnvironment(const PlatformServices& services)
{
    return {services.userDefaults, services.bundle, services.crashReportFolders, &DebugLog::shared(),
            QCoreApplication::applicationPid(), ApplicationBundle::runningExecutablePath()};
}

AppLifecycleDiagnostics& AppLifecycleDiagnostics::shared()
{
    static AppLifecycleDiagnostics* instance = [] {
        std::lock_guard lock(sharedMutex);
        sharedCreated = true;
        return new AppLifecycleDiagnostics(
            processEnvironment(sharedServices ? *sharedServices : PlatformServices::installed()));
    }();
    return *instance;
}

void AppLifecycleDiagnostics::useServicesForShared(const PlatformServices& services)
{
    std::lock_guard lock(sharedMutex);
    // The shared instance copies its environment when created, so services passed later are
    // ignored.
    if (!sharedCreated)
        sharedServices = services;
}

void AppLifecycleDiagnostics::markLaunch()
{
    // The exchange runs only when logging is enabled, so a call made while it is off does not use
    // up the launch mark.
    if (!DiagnosticLogging::isEnabled() || m_didMarkLaunch.exchange(true))
        return;
    UserDefaults& defaults = *m_environment.defaults;
    // Read before the flag is overwritten below. If a run sets true and dies, the next launch
    // reads true and looks for a report; after a clean exit it reads false and logs "not-checked".
    const bool previousRunUnclean = defaults.boolValue(runningKey).value_or(false);
    defaults.setValue(runningKey, true);
    const QString version = textInfoValue(*m_environment.bundle, QStringLiteral("CFBundleShortVersionString"));
    const QString build = textInfoValue(*m_environment.bundle, QStringLiteral("CFBundleVersion"));
    const QString crashReport = previousRunUnclean ? latestCrashReportSummary() : QStringLiteral("not-checked");
    m_environment.debugLog->append([&] {
        // The multi-argument arg() substitutes in one pass, so a percent sequence inside a value
        // or path is not expanded again.
        return QStringLiteral("lifecycle launch pid=%1 version=%2 build=%3 os=%4 arch=%5 previousRunUnclean=%6 "
                              "crashReport=%7 bundle=%8")
            .arg(QString::number(m_environment.pid), version, build, QSysInfo::prettyProductName(),
                 QSysInfo::buildCpuArchitecture(),
                 previousRunUnclean ? QStringLiteral("true") : QStringLiteral("false"), crashReport,
                 m_environment.programPath);
    });
}

void AppLifecycleDiagnostics::markCleanExit(const QString& reason)
{
    if (!DiagnosticLogging::isEnabled())
        return;
    // Lets a later markLaunch in the same process record a launch again.
    m_didMarkLaunch = false;
    m_environment.defaults->setValue(runningKey, false);
    m_environment.debugLog->append([&] { return QStringLiteral("lifecycle cleanExit reason=") + reason; });
    m_environment.debugLog->flush();
}

void AppLifecycleDiagnostics::logUncaughtException(const UncaughtException& exception)
{
    if (!DiagnosticLogging::isEnabled())
        return;
    m_environment.debugLog->append([&] {
        return QStringLiteral("lifecycle uncaughtException name=%1 reason=%2 stack=%3")
            .arg(exception.name, exception.reason.value_or(QStringLiteral("nil")),
                 exception.callStackSymbols.mid(0, loggedStackLines).join(QStringLiteral(" | ")));
    });
    // Flushed here because the terminate handler aborts right after this returns.
    m_environment.debugLog->flush();
}

QString AppLifecycleDiagnostics::latestCrashReportSummary() const
{
    const CrashReportFolders& reports = *m_environment.crashReportFolders;
    std::optional<QFileInfo> newest;
    QDateTime newestAt;
    for (const QString& folder : reports.folders()) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                                                 QDir::NoSort);
        for (const QFileInfo& entry : entries) {
            if (!reports.isOwnReport(entry.fileName()))
                continue;
            // An unreadable date counts as the distant past.
            const QDateTime modifiedAt = entry.lastModified();
            // The first match is always taken, and equal dates keep the earlier find. With entries
            // dated unreadable, 10:00 and 09:00, the second replaces the first and the third is
            // passed over.
            const bool later = !newest || (modifiedAt.isValid() && (!newestAt.isValid() || modifiedAt > newestAt));
            if (later) {
                newest = entry;
                newestAt = modifiedAt;
            }
        }
    }
    if (!newest)
        return QStringLiteral("none");
    const QString date = newestAt.isValid() ? newestAt.toUTC().toString(Qt::ISODate)
                                            : QStringLiteral("0001-01-01T00:00:00Z");
    return newest->absoluteFilePath() + QLatin1Char('@') + date;
}

void AppLifecycleDiagnostics::installUncaughtExceptionHandler()
{
    std::set_terminate([] {
        // Terminate can also be reached with no active exception; then nothing is logged. Either
        // way the handler must not return, so it ends in abort.
        if (std::current_exception())
            AppLifecycleDiagnostics::shared().logUncaughtException(UncaughtException::current());
        std::abort();
    });
}
