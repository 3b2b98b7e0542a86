#include "platform/AccessibilityCalls.h"

QThreadPool& AccessibilityCalls::pool()
{
    // A hung application holds a thread only for the time-out of its call.
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(8);
        created->setExpiryTimeout(30'000);
        return created;
    }();
    return *threads;
}
