#pragma once

#include <QString>

#include <chrono>

// An exclusive hold on the data folder for the life of the object, so two copies of the
// program (for instance on two session buses, which the single-instance name cannot see
// across) never write the same files. Released when the process ends, however it ends.
class DataFolderLock {
public:
    // Creates the folder (0700) when missing and narrows it to 0700 when it is wider. Waits
    // up to `wait` for another holder to let go.
    explicit DataFolderLock(const QString& folder, std::chrono::milliseconds wait = relaunchWait());
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // What the update relaunch asks of the copy it starts (environment
    // ORVANE_RELAUNCH_LOCK_WAIT_MS, at most 15 s): the copy it replaces may still be
    // ending. None otherwise.
    static std::chrono::milliseconds relaunchWait();

    bool held() const { return m_fd >= 0; }
    // Whether a lock of this process holds a data folder now: no other copy of the program
    // can be writing the user's files, so locks and temporaries they left are stale.
    static bool heldByThisProcess();
    // Another process holds the folder.
    bool takenByAnother() const { return m_taken; }
    // Why the lock could not be taken (English, for logs and the terminal).
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    bool m_taken = false;
    QString m_error;
};
