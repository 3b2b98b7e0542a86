#include "platform/linux/LinuxCrashReportFolders.h"

#include "platform/ApplicationBundle.h"

#include <QFileInfo>

#include <unistd.h>

LinuxCrashReportFolders::LinuxCrashReportFolders()
    : LinuxCrashReportFolders(ApplicationBundle::runningExecutablePath(), ::getuid(),
                              {QStringLiteral("/var/lib/systemd/coredump"), QStringLiteral("/var/crash")})
{
}

LinuxCrashReportFolders::LinuxCrashReportFolders(QString executablePath, uint userId, QStringList folders)
    : m_folders(std::move(folders))
{
    // The kernel's process name is the executable's name cut to 15 bytes.
    const QString name = QString::fromUtf8(QFileInfo(executablePath).fileName().toUtf8().left(15));
    const QString uid = QString::number(userId);
    m_coredumpPrefix = QStringLiteral("core.") + name + QLatin1Char('.') + uid + QLatin1Char('.');
    m_apportName = QString(executablePath).replace(QLatin1Char('/'), QLatin1Char('_')) + QLatin1Char('.') + uid
        + QStringLiteral(".crash");
}

bool LinuxCrashReportFolders::isOwnReport(const QString& fileName) const
{
    return fileName.startsWith(m_coredumpPrefix) || fileName == m_apportName;
}
