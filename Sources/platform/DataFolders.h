#pragma once

#include <QString>

// The per-user data folders. "Application Support" is $XDG_DATA_HOME on Linux;
// the program keeps its files in its "Orvane" folder there.
class DataFolders {
public:
    virtual ~DataFolders() = default;

    virtual QString applicationSupportDirectory() const = 0;
    // A private per-user folder for short-lived files (recordings, downloads).
    virtual QString temporaryDirectory() const = 0;

    QString orvaneFolder() const { return applicationSupportDirectory() + QStringLiteral("/Orvane"); }
};
