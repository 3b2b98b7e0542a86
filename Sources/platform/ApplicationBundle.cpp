/*
 * Resolves resource names against the bundle's folder, shares one bundle built on the first call
 * to main(), and finds the running executable.
 */
#include "platform/ApplicationBundle.h"

#include "platform/linux/InstalledApplicationBundle.h"

#include <QCoreApplication>
#include <QFileInfo>

QString ApplicationBundle::resourcePath(const QString& relativePath) const
{
    const QString dir = resourcesDirectory();
    if (dir.isEmpty())
        return {};
    const QString path = dir + QLatin1Char('/') + relativePath;
    return QFileInfo::exists(path) ? path : QString();
}

const ApplicationBundle& ApplicationBundle::main()
{
    static const InstalledApplicationBundle bundle;
    return bundle;
}

QString ApplicationBundle::runningExecutablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    // Resolving the /proc link needs no application object, which applicationFilePath() does.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
