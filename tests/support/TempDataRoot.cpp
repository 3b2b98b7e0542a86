/*
 * Gives a test simulated services rooted in its temporary folder, plus helpers to look at the
 * files written there.
 */
#include "support/TempDataRoot.h"

#include <QFile>

#include <sys/stat.h>

TempDataRoot::TempDataRoot()
    : m_services(PlatformServices::simulated(m_dir.path()))
{
}

QString TempDataRoot::orvaneFolder() const
{
    return m_services.dataFolders->orvaneFolder();
}

QByteArray TempDataRoot::readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Masks off the file type, so 0100600 gives 0600; -1 means stat failed.
int TempDataRoot::mode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}
