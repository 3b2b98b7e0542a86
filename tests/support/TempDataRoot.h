#pragma once

#include "platform/PlatformServices.h"

#include <QTemporaryDir>

// A private temporary folder that a test owns, with simulated platform services whose
// data folders live inside it. Removed when the test ends.
class TempDataRoot {
public:
    TempDataRoot();

    QString path() const { return m_dir.path(); }
    // "<root>/ApplicationSupport/Orvane"
    QString orvaneFolder() const;
    QString filePath(const QString& relative) const { return path() + QLatin1Char('/') + relative; }

    PlatformServices& services() { return m_services; }

    // Reads a whole file, empty when missing.
    static QByteArray readFile(const QString& path);
    // Permission bits (e.g. 0600) of a file or folder.
    static int mode(const QString& path);

private:
    QTemporaryDir m_dir;
    PlatformServices m_services;
};
