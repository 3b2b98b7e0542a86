#pragma once

#include <QString>
#include <QStringList>

// Where the system's crash reporter leaves reports of this program. Only the names and
// modification dates of the reports are used; they are never opened.
class CrashReportFolders {
public:
    virtual ~CrashReportFolders() = default;

    // Folders to search, in order of precedence.
    virtual QStringList folders() const = 0;
    // Whether a file name in one of the folders is a report of this program.
    virtual bool isOwnReport(const QString& fileName) const = 0;
};
