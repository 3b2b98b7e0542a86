#include "platform/AccessibilityCalls.h"

#include "platform/BackgroundPools.h"

QThreadPool& AccessibilityCalls::pool()
{
    // A hung application holds a thread only for the time-out of its call.
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(8);
        created->setExpiryTimeout(30'000);
        created->setObjectName(QStringLiteral("accessibility.calls"));
        // Its jobs read the platform services: the quit waits for them.
        BackgroundPools::enlist(*created);
        return created;
    }();
    return *threads;
}
