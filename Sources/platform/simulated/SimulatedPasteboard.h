#pragma once

#include "platform/Pasteboard.h"

#include <QMutex>

// A pasteboard in memory. A test reads what was written and can make writes fail.
class SimulatedPasteboard final : public Pasteboard {
public:
    bool writeItem(const PasteboardItem& item) override;

    // Test face.
    // The items on the pasteboard now (empty after a refused write, which clears it).
    QList<PasteboardItem> items() const;
    int writes() const;
    void setRefusesWrites(bool refuses);

private:
    mutable QMutex m_mutex;
    QList<PasteboardItem> m_items;
    int m_writes = 0;
    bool m_refuses = false;
};
