/*
 * Decides at launch whether this process goes on or ends. claimName() tries to own the program's
 * identifier and otherwise passes this launch's arguments to the owner; holdDataFolder() then
 * guards the folder against a copy the name did not reveal. Both let the launch go on when the
 * check itself cannot be made, and a false result means that end() was called, so the caller must
 * stop there.
 */
#include "app/LaunchClaim.h"

#include "diagnostics/DebugLog.h"
#include "platform/DataFolderLock.h"
#include "platform/RunningApplications.h"
#include "platform/SingleInstance.h"
#include "platform/linux/InstallStartCounter.h"
#include "updates/AppUpdater.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

LaunchClaim::LaunchClaim(Context context)
    : m_context(std::move(context))
{
}

LaunchClaim::~LaunchClaim() = default;

// Only a leading dash is tested: from "--toggle-dictation" and "page", the list keeps "page".
QStringList LaunchClaim::launchURLs(const QStringList& arguments)
{
    QStringList urls;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1Char('-')))
            urls.append(argument);
    }
    return urls;
}

// The toggle is tested first, so it wins when both flags are given, in whichever order.
QString LaunchClaim::launchCommand(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("--toggle-dictation")))
        return QStringLiteral("toggleDictation");
    if (arguments.contains(QStringLiteral("--cancel-dictation")))
        return QStringLiteral("cancelDictation");
    return {};
}

void LaunchClaim::end(int code)
{
    // The app's default way to end the process is _exit(), which flushes no streams, so pending
    // output is written out first.
    std::fflush(stderr);
    DebugLog::shared().flush();
    m_context.endProcess(code);
}

// The app calls this in its constructor and again in start(), so the copy that already has the
// name must get "owned" the second time.
bool LaunchClaim::claimName(const QString& logLabel)
{
    const QString& identifier = m_context.bundleIdentifier;
    SingleInstance* single = m_context.singleInstance;
    if (identifier.isEmpty() || !single)
        return true;
    const SingleInstance::Claim claim = single->claim(identifier);
    if (claim.kind == SingleInstance::Claim::Kind::owned)
        return true;
    // Being unable to claim is not the same as coming second: this copy runs without the name, and
    // the folder's lock remains as a guard.
    if (claim.kind == SingleInstance::Claim::Kind::unavailable) {
        m_context.log(QStringLiteral("singleInstance unavailable reason=") + claim.reason);
        return true;
    }
    const qint64 pid = QCoreApplication::applicationPid();
    m_context.log(logLabel + QStringLiteral(" currentPID=%1 existingPID=%2").arg(pid).arg(claim.existingPID));
    const bool answered = single->handOver(
        {identifier, pid, claim.existingPID, launchURLs(m_context.arguments), launchCommand(m_context.arguments)},
        handOverDeadline);
    if (answered) {
        // Handing over is no failed start: a watched first start of this build counts as
        // started when the copy that took over runs the same build.
        const QString executable = RunningApplications::executablePath(pid);
        // Two paths that could not be read would compare equal, hence the test for empty.
        if (!executable.isEmpty() && executable == RunningApplications::executablePath(claim.existingPID))
            AppUpdater::reportHandOver(m_context.appBuild());
        InstallStartCounter::uncount(executable);
    } else {
        // Opening a second window beside a copy that hangs would only hide the fault.
        std::fprintf(stderr, "orvane: Vocari (pid %lld) is running but does not answer\n",
                     static_cast<long long>(claim.existingPID));
    }
    std::fflush(stdout);
    end(answered ? 0 : 1);
    return false;
}

// A copy started on another session bus does not see the first one's name: the folder's
// lock keeps it from writing the same store beside it.
bool LaunchClaim::holdDataFolder()
{
    const QString& folder = m_context.dataFolder;
    // Kept as a member because the lock must last as long as the store is in use; the app frees
    // its store before this object.
    m_dataFolderLock = std::make_unique<DataFolderLock>(folder);
    if (m_dataFolderLock->held())
        return true;
    if (!m_dataFolderLock->takenByAnother()) {
        m_context.log(QStringLiteral("dataFolder lockFailed error=") + m_dataFolderLock->error());
        return true;
    }
    m_context.log(QStringLiteral("dataFolder inUse action=endLaunch"));
    std::fprintf(stderr,
                 "orvane: another copy of Vocari is already running with the data folder %s "
                 "(probably in another session); quit it before starting this one\n",
                 QFile::encodeName(folder).constData());
    end(1);
    return false;
}
