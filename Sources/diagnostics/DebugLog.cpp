/*
 * Keeps a log file whose appends, reads and clearing all go through one queue, so the file code
 * takes no lock of its own. A message is built on the caller's thread and queued with the session
 * active at that moment; the queued job passes both to `DiagnosticLogging::record`, which is given
 * the actual write. The write that finds the file full also trims it. A failed write is reported
 * on standard output, not to the caller.
 */
#include "diagnostics/DebugLog.h"

#include "platform/PrivateFiles.h"
#include "platform/PlatformServices.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards the folder and the flag below, which together decide where the shared log is made.
std::mutex sharedMutex;
std::optional<QString> sharedFolder;
bool sharedCreated = false;

QString defaultFolder()
{
    // A simulated run keeps its log with its other files, away from the real data folder.
    return PlatformServices::dataFoldersFromEnvironment()->orvaneFolder();
}

// "2025/3/7 14:05:09": the zh_CN short date and medium time, in local time.
QString timestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/M/d HH:mm:ss"));
}

void reportFailure(const QString& description)
{
    const QByteArray line = "[Orvane] failed to write debug log: " + description.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Loops because `pread` may return fewer bytes than asked for or be interrupted by a signal.
// Reaching the end of the file early counts as failure.
bool preadAll(int fd, char* buffer, size_t length, off_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, buffer, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

bool pwriteAll(int fd, const char* data, size_t length, off_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

} // namespace

DebugLog::DebugLog(std::optional<QString> folder)
    : m_logPath((folder ? *folder : defaultFolder()) + QStringLiteral("/debug.log"))
    , m_sessionTag(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper())
    , m_queue("Orvane.DebugLog")
{
}

DebugLog& DebugLog::shared()
{
    static DebugLog log([] {
        // Setting the flag and reading the folder under one lock means a folder is either used or
        // ignored, never set too late unnoticed by `useFolderForShared`.
        std::lock_guard lock(sharedMutex);
        sharedCreated = true;
        return sharedFolder;
    }());
    return log;
}

void DebugLog::useFolderForShared(const QString& folder)
{
    std::lock_guard lock(sharedMutex);
    if (!sharedCreated)
        sharedFolder = folder;
}

void DebugLog::appendText(const QString& text)
{
    append([&] { return text; });
}

void DebugLog::enqueueLine(const QUuid& session, QString message)
{
    m_queue.async([this, session, message = std::move(message)] {
        DiagnosticLogging::record(session, [&] { writeLine(message); });
    });
}

void DebugLog::writeLine(const QString& message)
{
    const QByteArray line = (timestamp() + QStringLiteral(" [session ") + m_sessionTag + QStringLiteral("] ") + message
                             + QLatin1Char('\n')).toUtf8();
    QString error;
    if (!PrivateFiles::ensureFolder(QFileInfo(m_logPath).absolutePath(), &error))
        return reportFailure(error);
    const int fd = PrivateFiles::openForWriting(m_logPath, O_RDWR, &error);
    if (fd < 0) {
        // A missing file is no failure: it is created with this line as its whole content.
        if (errno != ENOENT)
            return reportFailure(error);
        if (!PrivateFiles::writeAtomically(m_logPath, line, &error))
            reportFailure(error);
        return;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    off_t size = ok ? st.st_size : 0;
    // At exactly 20971520 bytes the trim starts: the last 4194304 bytes, from offset 16777216, are
    // read into memory before the file is emptied and rewritten.
    if (ok && quint64(size) >= maximumLogBytes) {
        const off_t start = size - off_t(retainedLogBytes);
        QByteArray tail(qsizetype(retainedLogBytes), Qt::Uninitialized);
        ok = preadAll(fd, tail.data(), size_t(tail.size()), start);
        if (ok) {
            // The tail usually begins inside a line, so everything up to its first newline is
            // dropped. Without a newline it is kept whole.
            const qsizetype newline = tail.indexOf('\n');
            if (newline >= 0)
                tail.remove(0, newline + 1);
            ok = ::ftruncate(fd, 0) == 0 && pwriteAll(fd, tail.constData(), size_t(tail.size()), 0);
            // The new line goes to this offset, so it must follow the trimmed length.
            size = tail.size();
        }
    }
    if (ok) {
        ok = pwriteAll(fd, line.constData(), size_t(line.size()), size);
        // A line cut short by a full disk goes: the next one must not be glued to it.
        if (!ok) {
            // `ftruncate` can change errno, which `systemError` reads below for the cause of the
            // failed write.
            const int saved = errno;
            (void)::ftruncate(fd, size);
            errno = saved;
        }
    }
    // Built before `close`, which may overwrite errno.
    const QString failure = ok ? QString() : systemError("cannot write");
    if (::close(fd) != 0 && ok)
        return reportFailure(systemError("cannot close"));
    if (!ok)
        reportFailure(failure);
}

QStringList DebugLog::recentLines(int limit)
{
    if (limit <= 0 || !DiagnosticLogging::isEnabled())
        return {};
    QStringList result;
    // Waits its turn in the queue, so lines appended earlier are written before the file is read.
    m_queue.sync([&] {
        QFile file(m_logPath);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const qint64 size = file.size();
        // A 5 MiB file is read from 3 MiB on, and its first, probably partial line is dropped. A 1
        // MiB file is read from 0 and keeps its first line.
        const qint64 start = size - std::min<qint64>(size, qint64(recentReadBytes));
        if (!file.seek(start))
            return;
        QByteArray bytes = file.readAll();
        if (start > 0) {
            const qsizetype newline = bytes.indexOf('\n');
            if (newline >= 0)
                bytes.remove(0, newline + 1);
        }
        const QStringList pieces = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        result = pieces.mid(std::max<qsizetype>(0, pieces.size() - limit));
    });
    return result;
}

void DebugLog::clear()
{
    const auto session = DiagnosticLogging::sessionID();
    if (!session)
        return;
    // Runs after the lines queued before it, so they are cleared too, while later ones survive.
    m_queue.async([this, session] {
        DiagnosticLogging::record(session, [&] { PrivateFiles::writeAtomically(m_logPath, QByteArray()); });
    });
}

void DebugLog::flush()
{
    // The empty job runs behind the earlier ones, so its return means they are done.
    m_queue.sync([] {});
}
