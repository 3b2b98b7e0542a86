#pragma once

#include "platform/CrashReportFolders.h"

// Reports in a folder a test fills, and in its "Retired" subfolder: files named
// "Orvane-*.ips".
class SimulatedCrashReportFolders final : public CrashReportFolders {
public:
    explicit SimulatedCrashReportFolders(QString folder)
        : m_folder(std::move(folder))
    {
    }

    QStringList folders() const override { return {m_folder, m_folder + QStringLiteral("/Retired")}; }
    bool isOwnReport(const QString& fileName) const override;

private:
    QString m_folder;
};
