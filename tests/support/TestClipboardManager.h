#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// A desktop clipboard manager of the freedesktop kind on a test's own X display: it owns
// CLIPBOARD_MANAGER, and when a client that is about to exit asks it to SAVE_TARGETS it
// reads every target of the clipboard from that client, answers, takes the clipboard and
// serves what it saved from then on. Runs on a thread of its own, so a test may block
// while the client exits. Large items sent in pieces (INCR) are not saved.
class TestClipboardManager {
public:
    explicit TestClipboardManager(QByteArray display);
    ~TestClipboardManager();
    TestClipboardManager(const TestClipboardManager&) = delete;
    TestClipboardManager& operator=(const TestClipboardManager&) = delete;

    // Owns CLIPBOARD_MANAGER once this returns true.
    bool start(QString* error);
    // SAVE_TARGETS requests answered with the clipboard saved.
    int saves() const { return m_saves.load(); }
    // The targets of the last save, by name.
    QByteArrayList savedTargets() const;

private:
    struct Connection;
    void run();

    QByteArray m_display;
    std::unique_ptr<Connection> m_x;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_saves {0};
    mutable std::mutex m_mutex;
    QByteArrayList m_savedTargets;
};
