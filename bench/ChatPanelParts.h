#pragma once

#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "store/AssistantStore.h"
#include "store/RecordingStorePresenters.h"
#include "support/TempDataRoot.h"

#include <memory>

// What a chat panel bench sets up: one 1440 × 900 screen with the pointer on it, and a store
// in the data folder of `root`.
inline std::shared_ptr<SimulatedPointerScreens> oneScreen()
{
    auto screens = std::make_shared<SimulatedPointerScreens>();
    screens->setScreens({{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900)}});
    screens->setPointer(QPointF(700, 400));
    return screens;
}

inline std::unique_ptr<AssistantStore> benchStore(TempDataRoot& root)
{
    AssistantStore::Collaborators collaborators;
    collaborators.platform = root.services();
    collaborators.toast = std::make_shared<RecordingReplyToastPresenter>();
    collaborators.makeGuidance = recordingGuidanceFactory();
    return std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
}
