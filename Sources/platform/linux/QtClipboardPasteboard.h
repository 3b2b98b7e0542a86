#pragma once

#include "platform/LatePasteboardReads.h"
#include "platform/Pasteboard.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

struct QtClipboardRead;

namespace X11SelectionReader {
class Handover;
}

// The X clipboard through QClipboard. Needs a QGuiApplication; a write from another
// thread is carried out on the application's thread, which must be running its event
// loop. The change count, snapshots and restores are for the application's thread.
class QtClipboardPasteboard final : public Pasteboard, public LatePasteboardReads {
public:
    QtClipboardPasteboard();
    ~QtClipboardPasteboard() override;

    bool writeItem(const PasteboardItem& item) override;
    qint64 changeCount() const override;
    // Another application's clipboard is read off this thread, within X11SelectionReader's
    // deadline: on X11 on a connection of our own, on Wayland by WaylandClipboardReader.
    QCoro::Task<PasteboardSnapshot> snapshot() override;
    QCoro::Task<PasteboardSnapshot> snapshotWithin(qint64 formatLimit) override;
    bool restore(const PasteboardSnapshot& snapshot) override;
    // On X11, the requests for our clipboard's content by the X client of the active window
    // (X11SelectionRequests), told without asking the server.
    std::optional<qint64> readsByFront() const override;
    std::optional<QFuture<PasteboardSnapshot>> takeLateRead() override;

    // A type another program can ask for ("image/png", the password managers' hint), not one
    // of Qt's in-process ones.
    static bool isRealMimeType(const QString& format);

private:
    void watchChanges() const;
    // Starts a read of another client's clipboard on a reader thread.
    std::shared_ptr<QtClipboardRead> startRead(qint64 formatLimit);
    // Reads still running stop asking the owner before we take the clipboard: from then on
    // an answer would be ours.
    void handOverReads();

    mutable std::unique_ptr<QObject> m_watcher;
    std::shared_ptr<std::atomic<qint64>> m_changes = std::make_shared<std::atomic<qint64>>(0);
    // Counts anew from each write and restore.
    std::unique_ptr<class X11SelectionRequests> m_requests;
    std::optional<QFuture<PasteboardSnapshot>> m_lateRead;
    std::vector<std::weak_ptr<X11SelectionReader::Handover>> m_runningReads;
};
