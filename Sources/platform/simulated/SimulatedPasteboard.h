#pragma once

#include "platform/LatePasteboardReads.h"
#include "platform/Pasteboard.h"

#include <QMutex>
#include <QPromise>

#include <functional>
#include <memory>
#include <vector>

// A pasteboard in memory. A test reads what was written, can make writes fail, and
// writes as another application would through `writeItem`.
class SimulatedPasteboard final : public Pasteboard, public LatePasteboardReads {
public:
    bool writeItem(const PasteboardItem& item) override;
    qint64 changeCount() const override;
    QCoro::Task<PasteboardSnapshot> snapshot() override;
    bool restore(const PasteboardSnapshot& snapshot) override;
    std::optional<QFuture<PasteboardSnapshot>> takeLateRead() override;
    std::optional<qint64> readsByFront() const override;

    // Test face.
    // The items as the front application's paste reads them (counted).
    QList<PasteboardItem> readByTheFrontApplication();
    // The items on the pasteboard now (empty after a refused write, which clears it).
    QList<PasteboardItem> items() const;
    int writes() const;
    int restores() const;
    void setRefusesWrites(bool refuses);
    // Called while a snapshot is read, after its items are taken (another application
    // copying before the read ends).
    void setOnSnapshot(std::function<void()> onSnapshot);
    // Snapshots report the text format missed and leave it out.
    void setMissesText(bool misses);
    // A slow owner: snapshots come back late, empty, their whole result held until
    // `finishLateReads` (the items as they were when asked; with `whole` false, the text
    // missed as well). A write meanwhile takes the clipboard from the owner, so those reads
    // end with the text missed, as an X selection read does.
    void setSlowOwner(bool slow);
    void finishLateReads(bool whole = true);
    int pendingLateReads() const;
    // Snapshots come back only at `answerStalledSnapshots` (a read that waits on an owner's
    // pipe, as the Clipboard portal's does up to its read limit), with the items as they
    // were when asked.
    void setStallsSnapshots(bool stalls);
    void answerStalledSnapshots();
    int stalledSnapshots() const;

private:
    mutable QMutex m_mutex;
    QList<PasteboardItem> m_items;
    int m_writes = 0;
    int m_restores = 0;
    qint64 m_changeCount = 0;
    qint64 m_readsByFront = 0;
    bool m_refuses = false;
    bool m_missesText = false;
    bool m_slowOwner = false;
    struct LateRead {
        PasteboardSnapshot whole;
        std::shared_ptr<QPromise<PasteboardSnapshot>> promise;
        bool handedOver = false;
    };
    void handOverLateReads();
    std::vector<LateRead> m_lateReads;
    std::optional<QFuture<PasteboardSnapshot>> m_lateRead;
    bool m_stallsSnapshots = false;
    std::vector<std::shared_ptr<QPromise<void>>> m_stalled;
    std::function<void()> m_onSnapshot;
};
