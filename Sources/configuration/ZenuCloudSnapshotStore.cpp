/*
 * Guards a shared pointer to the current document with a mutex, so readers copy the pointer and
 * keep their document after a replacement.
 */
#include "configuration/ZenuCloudSnapshotStore.h"

ZenuCloudSnapshotStore& ZenuCloudSnapshotStore::shared()
{
    static ZenuCloudSnapshotStore store;
    return store;
}

ZenuCloudSnapshotPtr ZenuCloudSnapshotStore::snapshot() const
{
    std::lock_guard guard(m_lock);
    return m_value;
}

void ZenuCloudSnapshotStore::replace(ZenuCloudSnapshotPtr snapshot)
{
    std::lock_guard guard(m_lock);
    m_value = std::move(snapshot);
}

void ZenuCloudSnapshotStore::replace(std::optional<ZenuCloudSnapshot> snapshot)
{
    // The document is wrapped before the other overload takes the non-recursive lock.
    replace(snapshot ? std::make_shared<const ZenuCloudSnapshot>(std::move(*snapshot)) : ZenuCloudSnapshotPtr());
}
