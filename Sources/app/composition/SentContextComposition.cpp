#include "app/composition/SentContextComposition.h"

#include "app/ControllerSentContext.h"
#include "configuration/AppConfiguration.h"
#include "llm/sentcontext/SimulatedVoiceConversationLocator.h"
#include "llm/polishing/VoicePolishingContext.h"
#include "llm/sentcontext/VoiceSentContextController.h"
#include "llm/sentcontext/VoiceSentHistoryStore.h"
#include "platform/PlatformServices.h"
#include "screen/WindowVoiceInputAdapter.h"

SentContextComposition::SentContextComposition(const PlatformServices& services)
{
    std::shared_ptr<VoiceConversationLocator> locator;
    if (services.backend != PlatformServices::Backend::Simulated)
        locator = WindowVoiceInputAdapter::fromPlatform(services);
    if (!locator)
        locator = std::make_shared<SimulatedVoiceConversationLocator>(*services.clock);
    auto enabled = [services] { return VoiceSentContextPreferences::isEnabled(AppConfiguration(services)); };
    history = std::make_unique<VoiceSentHistoryStore>(VoiceSentHistoryStore::defaultFilePath(*services.dataFolders),
                                                      *services.clock, enabled);
    controller = std::make_unique<VoiceSentContextController>(
        *history, QList<std::shared_ptr<VoiceConversationLocator>> {locator}, enabled, *services.clock);
    context = std::make_unique<ControllerSentContext>(*controller);
    conversationLocator = locator;
}

SentContextComposition::~SentContextComposition() = default;
