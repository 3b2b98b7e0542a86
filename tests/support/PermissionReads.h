#pragma once

#include "store/AssistantStore.h"
#include "support/WaitUntil.h"

// Reads the permissions again and waits until that reading (and any it follows) is in
// the store's flags.
inline bool refreshPermissionsNow(AssistantStore& store)
{
    int applied = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&store, &AssistantStore::permissionStatesChanged, [&applied] { ++applied; });
    store.refreshPermissionStates();
    const bool done = waitUntil([&] { return applied > 0 && !store.readingPermissions(); });
    QObject::disconnect(counting);
    return done;
}
