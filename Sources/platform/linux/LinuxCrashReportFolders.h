#pragma once

#include "platform/CrashReportFolders.h"

// systemd-coredump ("/var/lib/systemd/coredump/core.<name>.<uid>.<boot>.<pid>.<time>[.zst]")
// and apport ("/var/crash/<path with / as _>.<uid>.crash"), for this user only.
class LinuxCrashReportFolders final : public CrashReportFolders {
public:
    LinuxCrashReportFolders();
    LinuxCrashReportFolders(QString executablePath, uint userId, QStringList folders);

    QStringList folders() const override { return m_folders; }
    bool isOwnReport(const QString& fileName) const override;

private:
    QString m_coredumpPrefix;
    QString m_apportName;
    QStringList m_folders;
};
