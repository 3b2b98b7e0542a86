#pragma once

#include "insertion/KeptTextPlaces.h"

#include <memory>

class AIConversationRunCoordinator;
class AssistantStore;
class ChatPanelController;
class PipelineAssistantTurnSubmitter;
class ScreenCaptureService;
class ScreenOverlayController;
class StoreAssistantScreenshots;
class TargetAppInserter;
class UndeliveredTexts;
class VoiceConversationLocator;
struct PlatformServices;

// The assistant's turns: the pipeline the voice flow and the chat composer hand requests
// to, its tools and the web, the reply drafts into the verified conversation, and the
// assistant key's screenshots.
struct AssistantComposition {
    struct Inputs {
        ChatPanelController* panel = nullptr;
        std::shared_ptr<ScreenCaptureService> screenCapture;
        // None without an inserter: then no reply drafts.
        TargetAppInserter* inserter = nullptr;
        // The front window's conversation; reply drafts read it again before a paste.
        std::shared_ptr<VoiceConversationLocator> conversationLocator;
        ScreenOverlayController* overlays = nullptr;
        // Where a draft that was not pasted is kept, and can be copied from.
        UndeliveredTexts* undelivered = nullptr;
        KeptTextPlaces places;
    };

    AssistantComposition(const PlatformServices& services, AssistantStore& store, Inputs inputs);
    ~AssistantComposition();

    std::unique_ptr<AIConversationRunCoordinator> runs;
    std::unique_ptr<PipelineAssistantTurnSubmitter> submitter;
    std::unique_ptr<StoreAssistantScreenshots> screenshots;
};
