#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

// Files a reader must not trust: a FIFO no one writes to (a blocking read never ends), a
// link to /dev/zero (endless), and a regular file of a given size.
namespace hostilefiles {

enum class Kind { fifo, linkToDevZero, oversized };

inline const char* name(Kind kind)
{
    switch (kind) {
    case Kind::fifo:
        return "a FIFO";
    case Kind::linkToDevZero:
        return "a link to /dev/zero";
    case Kind::oversized:
        return "an oversized file";
    }
    return "?";
}

inline constexpr Kind all[] = {Kind::fifo, Kind::linkToDevZero, Kind::oversized};

// Puts a file of `kind` at `path` (replacing what is there); `oversizedBytes` is the size
// of the oversized one.
inline bool make(Kind kind, const QString& path, qint64 oversizedBytes)
{
    QFile::remove(path);
    const QByteArray encoded = QFile::encodeName(path);
    switch (kind) {
    case Kind::fifo:
        return ::mkfifo(encoded.constData(), 0600) == 0;
    case Kind::linkToDevZero:
        return QFile::link(QStringLiteral("/dev/zero"), path);
    case Kind::oversized: {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(oversizedBytes, 'k')) == oversizedBytes;
    }
    }
    return false;
}

} // namespace hostilefiles

// Files of this process may grow to `bytes` at most while it lives (a disk that is full
// past that point): writes beyond fail with EFBIG instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit m_saved {};
    void (*m_handler)(int) = SIG_DFL;
};

// The process umask while it lives: 022 shows a creation that forgets to set its mode.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_saved;
};
