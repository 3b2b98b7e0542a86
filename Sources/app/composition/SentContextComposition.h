#pragma once

#include <memory>

class ControllerSentContext;
class VoiceConversationLocator;
class VoiceSentContextController;
class VoiceSentHistoryStore;
struct PlatformServices;

// The user's own recent messages of the conversation dictated into, told apart by the
// window locator on the installed platform; a simulated run finds no conversation.
struct SentContextComposition {
    explicit SentContextComposition(const PlatformServices& services);
    ~SentContextComposition();

    // The conversation locator of the front window; reply drafts read it again before a paste.
    std::shared_ptr<VoiceConversationLocator> conversationLocator;
    std::unique_ptr<VoiceSentHistoryStore> history;
    std::unique_ptr<VoiceSentContextController> controller;
    std::unique_ptr<ControllerSentContext> context;
};
