/*
 * Both methods ask Qt for a standard location on each call and fall back to another when the
 * preferred one is empty. Only the temporary folder gets a subfolder of its own.
 */
#include "platform/linux/StandardDataFolders.h"

#include <QDir>
#include <QStandardPaths>

QString StandardDataFolders::applicationSupportDirectory() const
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return location.isEmpty() ? QDir::homePath() : location;
}

QString StandardDataFolders::temporaryDirectory() const
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/orvane");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvane/tmp");
}
