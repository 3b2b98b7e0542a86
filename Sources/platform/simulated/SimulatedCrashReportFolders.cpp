/*
 * Accepts a file name by its case-sensitive prefix and by what follows its last dot, so
 * "Orvane-1.ips" passes and "Orvane-1.ips.bak" does not.
 */
#include "platform/simulated/SimulatedCrashReportFolders.h"

#include <QFileInfo>

bool SimulatedCrashReportFolders::isOwnReport(const QString& fileName) const
{
    return fileName.startsWith(QLatin1String("Orvane-")) && QFileInfo(fileName).suffix() == QLatin1String("ips");
}
