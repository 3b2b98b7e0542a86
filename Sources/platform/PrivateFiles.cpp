#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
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

// Creates the folder and its missing parents (0700); `narrowExisting` brings an existing
// folder open to others back to 0700.
bool createFolder(const QString& path, QString* error, bool narrowExisting)
{
    if (path.isEmpty())
        return fail(error, QStringLiteral("empty folder path"));
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray encoded = QFile::encodeName(clean);
    struct stat st {};
    if (::stat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder of ours left open to others (by an older version or by hand) closes
        // again; a shared one such as /tmp (sticky) is never ours.
        if (narrowExisting && (st.st_mode & 077) != 0 && (st.st_mode & S_ISVTX) == 0 && st.st_uid == ::geteuid())
            ::chmod(encoded.constData(), 0700);
        return true;
    }
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !QFileInfo(parent).isDir() && !createFolder(parent, error, false))
        return false;
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return fail(error, errnoText("cannot create folder", clean));
    return true;
}

// Moves `path` to `target` unless something already lives there.
bool moveWithoutReplacing(const QString& path, const QString& target)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(target);
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    // A folder cannot be hard-linked; a rename that refuses to replace moves it as well.
    if (errno != EPERM)
        return false;
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
}

QString keptAsideName(const QString& path, const QDateTime& now, int attempt)
{
    QString name = path + QStringLiteral(".unreadable-") + now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (attempt > 0)
        name += QStringLiteral("-%1").arg(attempt + 1);
    return name;
}

} // namespace

bool PrivateFiles::writeAll(int fd, QByteArrayView bytes)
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
    return createFolder(path, error, true);
}

bool PrivateFiles::makeFolder(const QString& path, QString* error)
{
    return createFolder(path, error, false);
}


bool PrivateFiles::writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    return writeAtomically(path, [&](const PieceSink& sink) { return sink(bytes); }, error);
}

bool PrivateFiles::writeAtomically(const QString& path, const std::function<bool(const PieceSink&)>& produce,
                                   QString* error)
{
    const QFileInfo info(path);
    // The file's folder may be anyone's: it is created if missing, never narrowed.
    if (!createFolder(info.absolutePath(), error, false))
        return false;
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail(error, errnoText("cannot create temporary file for", path));
    ::fchmod(fd, 0600);
    off_t offset = 0;
    bool sinkFailed = false;
    const bool produced = produce([&](QByteArrayView piece) {
        if (!writeAll(fd, piece)) {
            sinkFailed = true;
            return false;
        }
#ifdef __linux__
        // Only a start: the fsync below is what makes the file durable.
        ::sync_file_range(fd, offset, off_t(piece.size()), SYNC_FILE_RANGE_WRITE);
#endif
        offset += off_t(piece.size());
        return true;
    });
    const bool written = produced && !sinkFailed && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        if (produced || sinkFailed) {
            errno = savedErrno;
            return fail(error, errnoText("cannot write", path));
        }
        return fail(error, QStringLiteral("cannot write %1: its contents could not be made").arg(path));
    }
    if (::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const QString text = errnoText("cannot move into place", path);
        ::unlink(temp.constData());
        return fail(error, text);
    }
    // The rename itself lives in the folder: without this a crash can bring back the old file.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

int PrivateFiles::openForWriting(const QString& path, int flags, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(error, errnoText("cannot open", path));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        fail(error, QStringLiteral("cannot open %1: not a regular file").arg(path));
        return -1;
    }
    if ((st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    return fd;
}

bool PrivateFiles::append(const QString& path, const QByteArray& bytes, QString* error)
{
    const int fd = openForWriting(path, O_WRONLY | O_APPEND | O_CREAT, error);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool measured = ::fstat(fd, &st) == 0;
    const bool written = measured && writeAll(fd, bytes);
    const QString text = written ? QString() : errnoText("cannot write", path);
    if (measured && !written)
        (void)::ftruncate(fd, st.st_size);
    if (::close(fd) != 0 && written)
        return fail(error, errnoText("cannot close", path));
    return written || fail(error, text);
}

std::optional<QByteArray> PrivateFiles::readRegularFile(const QString& path, qint64 maximumBytes, QString* refusal)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            fail(refusal, errnoText("cannot open", path));
        return std::nullopt;
    }
    const auto refuse = [&](const QString& why) {
        ::close(fd);
        fail(refusal, why);
        return std::nullopt;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return refuse(errnoText("cannot inspect", path));
    if (!S_ISREG(st.st_mode))
        return refuse(QStringLiteral("%1 is not a regular file").arg(path));
    if (st.st_size > maximumBytes)
        return refuse(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maximumBytes));
    // The file may grow while it is read: never take more than the limit.
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(errnoText("cannot read", path));
        if (n == 0)
            break;
        if (bytes.size() + n > maximumBytes)
            return refuse(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maximumBytes));
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

void PrivateFiles::restrictFile(const QString& path)
{
    ::chmod(QFile::encodeName(path).constData(), 0600);
}

std::optional<QString> PrivateFiles::keepAside(const QString& path, const QDateTime& now)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString target = keptAsideName(path, now, attempt);
        if (moveWithoutReplacing(path, target))
            return target;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}
