#pragma once

#include "configuration/ZenuCloudSnapshot.h"

#include <mutex>

// The one cloud document in effect for the process, in memory only. The cloud
// configuration service installs or clears it; the account clears it on sign-out.
// Runs read it through a ZenuConfigurationContext, which may have pinned an older one.
class ZenuCloudSnapshotStore {
public:
    ZenuCloudSnapshotStore() = default;
    ZenuCloudSnapshotStore(const ZenuCloudSnapshotStore&) = delete;
    ZenuCloudSnapshotStore& operator=(const ZenuCloudSnapshotStore&) = delete;

    static ZenuCloudSnapshotStore& shared();

    ZenuCloudSnapshotPtr snapshot() const;
    // None clears.
    void replace(ZenuCloudSnapshotPtr snapshot);
    void replace(std::optional<ZenuCloudSnapshot> snapshot);

private:
    mutable std::mutex m_lock;
    ZenuCloudSnapshotPtr m_value;
};
