#include "platform/linux/InstalledApplicationBundle.h"

#include "platform/OrvaneBuildInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Never read here; it keeps the stamp in the program for the release tool.
[[gnu::used]] const char* const keptBuildStamp = OrvaneBuildInfo::buildStamp;

QString executableDirectory()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QString findResources()
{
    const QString fromEnv = qEnvironmentVariable("ORVANE_RESOURCES_DIR");
    if (!fromEnv.isEmpty() && QFileInfo(fromEnv).isDir())
        return QDir(fromEnv).absolutePath();
    const QString exeDir = executableDirectory();
    for (const QString& candidate : {exeDir + QStringLiteral("/Resources"),
                                     exeDir + QStringLiteral("/../share/orvane"),
                                     QString::fromUtf8(OrvaneBuildInfo::installedResourcesDirectory)}) {
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).canonicalPath();
    }
    return {};
}

} // namespace

InstalledApplicationBundle::InstalledApplicationBundle()
    : m_resources(findResources())
{
    using namespace OrvaneBuildInfo;
    m_info.insert(QStringLiteral("CFBundleIdentifier"), QString::fromUtf8(bundleIdentifier));
    m_info.insert(QStringLiteral("CFBundleShortVersionString"), QString::fromUtf8(shortVersion));
    m_info.insert(QStringLiteral("CFBundleIconFile"), QStringLiteral("Images/VocariLogoColor.png"));
    m_info.insert(QStringLiteral("CFBundleVersion"), QString::fromUtf8(bundleVersion));
    m_info.insert(QStringLiteral("ZenuBuildSource"), QString::fromUtf8(buildSource));
    m_info.insert(QStringLiteral("ZenuBuildLabel"), QString::fromUtf8(buildLabel));
    m_info.insert(QStringLiteral("ZenuBuildTime"), QString::fromUtf8(buildTime));
    m_info.insert(QStringLiteral("ZenuBuildSourceDirectory"), QString::fromUtf8(buildSourceDirectory));
    m_info.insert(QStringLiteral("ZenuGitCommit"), QString::fromUtf8(gitCommit));
    m_info.insert(QStringLiteral("ZenuDiagnosticLoggingDefaultEnabled"), diagnosticLoggingDefaultEnabled);
}

QString InstalledApplicationBundle::identifier() const
{
    return QString::fromUtf8(OrvaneBuildInfo::bundleIdentifier);
}

QVariantMap InstalledApplicationBundle::infoDictionary() const
{
    return m_info;
}

QString InstalledApplicationBundle::resourcesDirectory() const
{
    return m_resources;
}
