#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Holds the account store's lock through another descriptor, as another process would.
// Given a deadline, it lets go by itself once that passes: code that waits for the lock
// instead of giving up then ends up holding it, a wrong outcome the test sees, rather than
// hanging the test.
class LockHolder {
public:
    explicit LockHolder(const QString& folder, std::optional<std::chrono::milliseconds> releaseAfter = std::nullopt)
    {
        QDir().mkpath(folder);
        m_fd = ::open(QFile::encodeName(folder + QStringLiteral("/.lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
        if (releaseAfter) {
            m_deadline = std::thread([this, after = *releaseAfter] {
                std::unique_lock lock(m_lock);
                m_wake.wait_for(lock, after, [this] { return m_fd < 0; });
                closeLocked();
            });
        }
    }
    ~LockHolder()
    {
        release();
        if (m_deadline.joinable())
            m_deadline.join();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the lock was taken.
    bool held() const { return m_held; }
    void release()
    {
        {
            std::lock_guard lock(m_lock);
            closeLocked();
        }
        m_wake.notify_all();
    }

private:
    void closeLocked()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_fd = -1;
    bool m_held = false;
    std::thread m_deadline;
};
