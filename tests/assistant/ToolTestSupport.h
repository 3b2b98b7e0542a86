#pragma once

#include "assistant/tools/ToolContext.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "platform/simulated/SimulatedClock.h"
#include "support/TempDataRoot.h"

// A run's context over a private data root and a scripted clock.
struct ToolRunFixture {
    TempDataRoot root;
    ZenuCloudSnapshotStore store;
    SimulatedClock clock;

    ToolContext context()
    {
        ToolContext context{LLMCallContext{AppConfiguration(root.services(), ZenuConfigurationContext(store)), {}, {}}};
        context.llm.runtime.clock = &clock;
        return context;
    }
};
