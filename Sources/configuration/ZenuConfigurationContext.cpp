/*
 * Chooses between a captured document and the store's live one by testing the optional pin first.
 * The derived contexts are new values over the same store, so the original never changes.
 */
#include "configuration/ZenuConfigurationContext.h"

#include "configuration/ZenuCloudSnapshotStore.h"

ZenuConfigurationContext::ZenuConfigurationContext()
    : m_store(&ZenuCloudSnapshotStore::shared())
{
}

ZenuConfigurationContext::ZenuConfigurationContext(const ZenuCloudSnapshotStore& store)
    : m_store(&store)
{
}

ZenuConfigurationContext::ZenuConfigurationContext(const ZenuCloudSnapshotStore& store, Pinned pin)
    : m_store(&store)
    , m_pinned(std::move(pin))
{
}

ZenuCloudSnapshotPtr ZenuConfigurationContext::snapshot() const
{
    // A pin holding a null document still wins here, so a masked run never falls through to the
    // store.
    if (m_pinned)
        return m_pinned->snapshot;
    return m_store->snapshot();
}

std::optional<TranscriptionProvider> ZenuConfigurationContext::transcriptionProviderOverride() const
{
    return m_pinned ? m_pinned->transcriptionProviderOverride : std::nullopt;
}

ZenuConfigurationContext ZenuConfigurationContext::local() const
{
    return ZenuConfigurationContext(*m_store, Pinned{});
}

ZenuConfigurationContext ZenuConfigurationContext::withSnapshot() const
{
    if (m_pinned)
        return *this;
    // The store is read once here, so later replacements do not reach this context.
    return ZenuConfigurationContext(*m_store, Pinned{m_store->snapshot(), std::nullopt});
}

ZenuConfigurationContext ZenuConfigurationContext::pinnedTo(Pinned pin) const
{
    return ZenuConfigurationContext(*m_store, std::move(pin));
}
