#pragma once

#include "platform/Pasteboard.h"

#include <QMutex>

#include <functional>

// A pasteboard in memory. A test reads what was written, can make writes fail, and
// writes as another application would through `writeItem`.
class SimulatedPasteboard final : public Pasteboard {
public:
    bool writeItem(const PasteboardItem& item) override;
    qint64 changeCount() const override;
    QCoro::Task<PasteboardSnapshot> snapshot() override;
    bool restore(const PasteboardSnapshot& snapshot) override;

    // Test face.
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

private:
    mutable QMutex m_mutex;
    QList<PasteboardItem> m_items;
    int m_writes = 0;
    int m_restores = 0;
    qint64 m_changeCount = 0;
    bool m_refuses = false;
    bool m_missesText = false;
    std::function<void()> m_onSnapshot;
};
