#include "platform/DataFolderLock.h"

#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

DataFolderLock::DataFolderLock(const QString& folder)
{
    if (!PrivateFiles::ensureFolder(folder, &m_error))
        return;
    const QString path = folder + QStringLiteral("/.instance.lock");
    m_fd = PrivateFiles::openForWriting(path, O_RDWR | O_CREAT, &m_error);
    if (m_fd < 0)
        return;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        m_taken = errno == EWOULDBLOCK;
        m_error = m_taken ? QStringLiteral("%1 is in use by another running copy").arg(folder)
                          : QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_fd);
        m_fd = -1;
    }
}

DataFolderLock::~DataFolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
