#pragma once

#include "configuration/TranscriptionProvider.h"
#include "configuration/ZenuCloudSnapshot.h"

#include <optional>

class ZenuCloudSnapshotStore;

// Which cloud document a run reads its settings from. A run captures its context when
// it starts and passes it down every call (never through a global or thread-local:
// coroutines of different runs interleave on one thread).
//
// - Unpinned (the default): every lookup reads the store's current document.
// - Pinned: the run keeps the document it captured (possibly none), plus an optional
//   transcription provider that wins over the document and the local choice.
// - local(): pinned to no document and no override, so lookups read local sources only.
//
// Copying is cheap (a shared pointer and two small fields).
class ZenuConfigurationContext {
public:
    struct Pinned {
        ZenuCloudSnapshotPtr snapshot;
        std::optional<TranscriptionProvider> transcriptionProviderOverride;
    };

    // Unpinned, reading ZenuCloudSnapshotStore::shared().
    ZenuConfigurationContext();
    // Unpinned, reading `store` (which must outlive the context and its copies).
    explicit ZenuConfigurationContext(const ZenuCloudSnapshotStore& store);
    ZenuConfigurationContext(const ZenuCloudSnapshotStore& store, Pinned pin);

    // The run's pin; none outside a pinned run.
    const std::optional<Pinned>& pinned() const { return m_pinned; }
    bool isPinned() const { return m_pinned.has_value(); }
    // The document in effect: the pinned one (which may be none), else the store's now.
    ZenuCloudSnapshotPtr snapshot() const;
    std::optional<TranscriptionProvider> transcriptionProviderOverride() const;

    // The cloud masked: no document, no override.
    ZenuConfigurationContext local() const;
    // The context for a run starting now: an existing pin is kept (nested runs share
    // the outer one), otherwise the store's current document is pinned.
    ZenuConfigurationContext withSnapshot() const;
    // Pins explicitly (the voice capture fixes its recording's document and provider).
    ZenuConfigurationContext pinnedTo(Pinned pin) const;

    const ZenuCloudSnapshotStore& store() const { return *m_store; }

private:
    const ZenuCloudSnapshotStore* m_store;
    std::optional<Pinned> m_pinned;
};
