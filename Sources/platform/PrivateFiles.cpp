#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(const char* what, const QString& path)
{
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}


} // namespace

bool PrivateFiles::writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

bool PrivateFiles::ensureFolder(const QString& path, QString* error)
{
    if (path.isEmpty())
        return fail(error, QStringLiteral("empty folder path"));
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !QFileInfo(parent).isDir() && !ensureFolder(parent, error))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST)
        return fail(error, errnoText("cannot create folder", clean));
    return true;
}

bool PrivateFiles::writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    const QFileInfo info(path);
    if (!ensureFolder(info.absolutePath(), error))
        return false;
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail(error, errnoText("cannot create temporary file for", path));
    ::fchmod(fd, 0600);
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        errno = savedErrno;
        return fail(error, errnoText("cannot write", path));
    }
    if (::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const QString text = errnoText("cannot move into place", path);
        ::unlink(temp.constData());
        return fail(error, text);
    }
    return true;
}

bool PrivateFiles::append(const QString& path, const QByteArray& bytes, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(error, errnoText("cannot open", path));
    const bool written = writeAll(fd, bytes);
    const QString text = written ? QString() : errnoText("cannot write", path);
    if (::close(fd) != 0 && written)
        return fail(error, errnoText("cannot close", path));
    return written || fail(error, text);
}

void PrivateFiles::restrictFile(const QString& path)
{
    ::chmod(QFile::encodeName(path).constData(), 0600);
}
