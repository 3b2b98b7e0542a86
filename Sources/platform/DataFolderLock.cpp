/*
 * Takes an exclusive flock on a file inside the data folder and keeps its descriptor open for as
 * long as the hold lasts. The constructor prepares the folder, opens the file and tries until its
 * deadline; a failure leaves m_fd at -1 and the hold uncounted.
 */
#include "platform/DataFolderLock.h"

#include "platform/PrivateFiles.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
std::atomic<int> heldCount {0};
} // namespace

bool DataFolderLock::heldByThisProcess()
{
    return heldCount.load() > 0;
}

std::chrono::milliseconds DataFolderLock::relaunchWait()
{
    bool ok = false;
    const qint64 wait = qEnvironmentVariableIntValue("ORVANE_RELAUNCH_LOCK_WAIT_MS", &ok);
    // An unset, non-numeric, zero or negative value gives no wait; 20000 is cut to 15000 ms.
    return ok && wait > 0 ? std::chrono::milliseconds(std::min<qint64>(wait, 15000)) : std::chrono::milliseconds(0);
}

DataFolderLock::DataFolderLock(const QString& folder, std::chrono::milliseconds wait)
{
    if (!PrivateFiles::ensureFolder(folder, &m_error))
        return;
    const QString path = folder + QStringLiteral("/.instance.lock");
    m_fd = PrivateFiles::openForWriting(path, O_RDWR | O_CREAT, &m_error);
    if (m_fd < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int locked = ::flock(m_fd, LOCK_EX | LOCK_NB);
    // LOCK_NB returns at once, so the wait is made of 50 ms steps. Only EWOULDBLOCK, another
    // holder, is retried; a wait of 0 means a single attempt.
    while (locked != 0 && errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        locked = ::flock(m_fd, LOCK_EX | LOCK_NB);
    }
    if (locked != 0) {
        m_taken = errno == EWOULDBLOCK;
        m_error = m_taken ? QStringLiteral("%1 is in use by another running copy").arg(folder)
                          : QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    ++heldCount;
}

DataFolderLock::~DataFolderLock()
{
    if (m_fd >= 0) {
        // Only a constructor that got the lock leaves a descriptor, so the count falls just for
        // holds that raised it.
        --heldCount;
        ::close(m_fd);
    }
}
